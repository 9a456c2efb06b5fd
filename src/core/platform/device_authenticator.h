#pragma once

#include "core/error/app_error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarvik {

// A device verification that did not complete normally. `code` names why:
// "NotAvailable", "NotEnrolled" (no credential to check against),
// "LockedOut", "PermanentlyLockedOut", "UserCanceled", "SystemCanceled",
// "AppCanceled", or another code for anything else. `platformMessage` is the
// platform's own text, shown to the user as it is.
// `retryAtMs`, when set, is the time (milliseconds since the epoch) before
// which a new attempt will be refused.
class DeviceAuthError : public AppError {
public:
    DeviceAuthError(QString code, std::optional<QString> platformMessage, std::optional<qint64> retryAtMs = {})
        : AppError(platformMessage ? code + QStringLiteral(": ") + *platformMessage : code),
          m_code(std::move(code)),
          m_platformMessage(std::move(platformMessage)),
          m_retryAtMs(retryAtMs)
    {}
    const QString& code() const { return m_code; }
    const std::optional<QString>& platformMessage() const { return m_platformMessage; }
    std::optional<qint64> retryAtMs() const { return m_retryAtMs; }

private:
    QString m_code;
    std::optional<QString> m_platformMessage;
    std::optional<qint64> m_retryAtMs;
};

// The device's own way of checking that the user at the keyboard is its
// owner (the login password, a fingerprint, a PIN).
class DeviceAuthenticator {
public:
    virtual ~DeviceAuthenticator() = default;
    // Device verification is set up at all.
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // After `isDeviceSupported` answered false: why, in words for the user
    // ("Your account has no login password…"), or empty when the device
    // simply has nothing set up.
    virtual QString unavailableReason() const { return {}; }
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    // True when verified, false when the user was not recognised; throws
    // DeviceAuthError for everything else. `reason` says what the
    // verification is for.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// Asks the user for the device password in the app's own window. Completes
// with none when the user cancels.
class CredentialPrompter {
public:
    virtual ~CredentialPrompter() = default;
    // `notice` is shown with the question (the last failure), or empty.
    virtual QCoro::Task<std::optional<QString>> askPassword(QString reason, QString notice) = 0;
};

} // namespace tarvik

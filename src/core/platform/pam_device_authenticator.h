#pragma once

#include "core/platform/account_password_probe.h"
#include "core/platform/device_authenticator.h"
#include "core/util/clock.h"

#include <QString>

#include <memory>
#include <optional>

namespace tarvik {

// Device verification on a Linux desktop: the user's own login password,
// checked by PAM through the app's service file ("/etc/pam.d/tarvik", which
// includes the system's common auth and account stacks, so a fingerprint
// reader comes along where the stack has one). The password is asked in the
// app's window; the PAM conversation runs on a worker thread and answers
// exactly one secret prompt with it. Empty passwords never verify.
//
// Failures keep PAM's own words: a refused password is "AuthFailed" with
// PAM's message, a locked account "LockedOut", a closed prompt
// "UserCanceled", no service file or no usable credential "NotAvailable".
// An account without a password PAM can check (none, or locked such as
// root's "*" in many installations) has no device credential: the lock is
// unavailable and says why, instead of refusing every answer for ever.
// On top of PAM's own delays the app throttles itself: after
// `freeAttempts` failures in a row each further attempt waits, doubling from
// `firstDelaySeconds` up to `maxDelaySeconds`.
class PamDeviceAuthenticator : public DeviceAuthenticator {
public:
    static constexpr int freeAttempts = 3;
    static constexpr qint64 firstDelaySeconds = 30;
    static constexpr qint64 maxDelaySeconds = 300;

    struct Options {
        QString service = QStringLiteral("tarvik");
        // The login name checked; empty means the user running the app.
        QString user;
        std::shared_ptr<Clock> clock;
        // Null: the system's (shadow entry, then `passwd -S`).
        std::shared_ptr<AccountPasswordProbe> accounts;
    };

    PamDeviceAuthenticator(std::shared_ptr<CredentialPrompter> prompter, Options options);

    QCoro::Task<bool> isDeviceSupported() override;
    QString unavailableReason() const override { return m_unavailableReason; }
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason) override;

    // Where PAM looks for the service file (PAM_WRAPPER_SERVICE_DIR under
    // the test wrapper, else /etc/pam.d and /usr/lib/pam.d).
    QString serviceFile() const;
    static QString currentUser();

private:
    // The account's password state, asked once (on a worker thread).
    QCoro::Task<AccountPassword> accountPassword();

    std::shared_ptr<CredentialPrompter> m_prompter;
    std::optional<AccountPassword> m_account;
    QString m_unavailableReason;
    Options m_options;
    int m_failures = 0;
    qint64 m_blockedUntilMs = 0;
    QString m_lastNotice;
};

} // namespace tarvik

#pragma once

#include "core/platform/device_authenticator.h"
#include "core/util/clock.h"
#include "features/security/data/security_settings_store.h"
#include "features/security/domain/security_settings.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tarvik {

enum class UnlockFailure { unavailable, lockedOut, cancelled, failed };

struct UnlockResult {
    bool success = false;
    std::optional<UnlockFailure> failure;
    std::optional<QString> message;

    static UnlockResult ok() { return {true, std::nullopt, std::nullopt}; }
    static UnlockResult failed(UnlockFailure f, std::optional<QString> m) { return {false, f, std::move(m)}; }
};
using VerificationResult = UnlockResult;

// Decides when the app is locked, runs the device verification that lifts
// the lock, and offers the same verification for a sensitive action (a
// saved password sent to a remote shell). Owns the security settings in
// force while the app runs. Every state change emits `changed` once; the
// listeners read the state back. Runs on the UI thread; while one device
// prompt is open a second one is refused with `cancelled`.
class AppLockController : public QObject {
    Q_OBJECT
public:
    // Tag, message, optional details; the composition root writes them as
    // warnings under "SECURITY".
    using LogFn =
        std::function<void(const QString& tag, const QString& message, const std::optional<QString>& details)>;

    static inline const QString noCredentialText =
        QStringLiteral("No screen lock, PIN or biometric is set up on this device \u2014 app lock is not enforced.");

    AppLockController(LogFn log, std::shared_ptr<SecuritySettingsStore> store,
                      std::shared_ptr<DeviceAuthenticator> device, std::shared_ptr<Clock> clock = nullptr,
                      QObject* parent = nullptr);

    const SecuritySettings& settings() const { return m_settings; }
    bool locked() const { return m_locked; }
    bool verifying() const { return m_verifying; }
    bool available() const { return m_available; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    std::optional<qint64> backgroundedAt() const { return m_backgroundedAt; }
    bool promptOnStart() const { return m_promptOnStart; }
    bool initialized() const { return m_initialized; }
    // While unavailable: why, in the device's words (for example that the
    // account has no login password), or empty.
    const QString& unavailableReason() const { return m_unavailableReason; }
    // After a refused attempt: when (ms since the epoch) the device takes
    // the next one; the lock screen counts down to it.
    std::optional<qint64> retryAt() const { return m_retryAt; }
    // The lock was engaged by applying settings with the lock on (the lock
    // screen says the settings were saved).
    bool lockedBySettings() const { return m_lockedBySettings; }
    qint64 now() const { return nowMs(); }

    QCoro::Task<> init();
    QCoro::Task<bool> checkAvailability();
    QCoro::Task<bool> refreshAvailability();
    QCoro::Task<UnlockResult> unlock();
    QCoro::Task<> update(SecuritySettings settings);
    QCoro::Task<VerificationResult> verifyForSensitiveAction();
    void didEnterBackground();
    bool shouldLockOnResume();

Q_SIGNALS:
    void changed();

private:
    static UnlockFailure classify(const QString& code);
    enum class PromptKind { unlock, sensitiveAction };
    QCoro::Task<UnlockResult> authenticate();
    QCoro::Task<UnlockResult> runPrompt(PromptKind kind);
    UnlockResult fail(UnlockResult result);
    bool lockEnforced() const { return m_settings.appLockEnabled && m_available; }
    qint64 nowMs() const { return m_clock->nowMicros() / 1000; }
    void log(const QString& message, const std::optional<QString>& details = std::nullopt) const;

    LogFn m_log;
    std::shared_ptr<SecuritySettingsStore> m_store;
    std::shared_ptr<DeviceAuthenticator> m_device;
    std::shared_ptr<Clock> m_clock;
    SecuritySettings m_settings = SecuritySettings::defaults;
    bool m_locked = false;
    bool m_verifying = false;
    bool m_available = true;
    std::optional<QString> m_errorMessage;
    std::optional<qint64> m_backgroundedAt;
    bool m_promptOnStart = false;
    bool m_unlockedWhenBackgrounded = false;
    // A background report was seen since the last return.
    bool m_awayReported = false;
    bool m_initialized = false;
    QString m_unavailableReason;
    std::optional<qint64> m_retryAt;
    bool m_lockedBySettings = false;
};

} // namespace tarvik

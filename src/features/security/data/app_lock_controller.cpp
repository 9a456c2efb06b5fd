/*
 * Keeps the app lock's state and decides when the app is locked, unlocked or waiting on a device
 * prompt. Startup loads the settings and probes the device, and the result sets the first locked
 * state. Unlocking and confirming a sensitive action share one coroutine, which turns the device's
 * answer or exception into a result and updates the shared flags. Going to the background locks at
 * once, and the return either undoes that within the grace period or keeps it. Listeners learn of
 * new state through the changed signal. The coroutines can outlive the controller, so they check a
 * guarded pointer before writing members after a wait.
 */
#include "features/security/data/app_lock_controller.h"

#include "core/error/app_error.h"

#include <QPointer>

namespace tarvik {

namespace {
const QString tag = QStringLiteral("SECURITY");
}

AppLockController::AppLockController(LogFn log, std::shared_ptr<SecuritySettingsStore> store,
                                     std::shared_ptr<DeviceAuthenticator> device, std::shared_ptr<Clock> clock,
                                     QObject* parent)
    : QObject(parent),
      m_log(std::move(log)),
      m_store(std::move(store)),
      m_device(std::move(device)),
      m_clock(clock ? std::move(clock) : Clock::system())
{}

// An empty log function is allowed and simply drops the message.
void AppLockController::log(const QString& message, const std::optional<QString>& details) const
{
    if (m_log)
        m_log(tag, message, details);
}

QCoro::Task<> AppLockController::init()
{
    QPointer<AppLockController> self(this);
    try {
        // The result goes into a local first, because the controller may be destroyed during the
        // wait and m_settings must not be written then.
        const SecuritySettings loaded = co_await m_store->load();
        if (!self)
            co_return;
        m_settings = loaded;
    } catch (const std::exception& e) {
        // A failed load does not stop startup: m_settings keeps the values it had and the
        // availability check still runs.
        log(QStringLiteral("Failed to load security settings: ") + errorText(e));
    }
    const bool available = co_await checkAvailability();
    if (!self)
        co_return;
    m_available = available;
    m_unavailableReason = available ? QString() : m_device->unavailableReason();
    // Locking needs both the setting and a usable credential; with no credential the user would
    // face a lock that no prompt could open.
    if (!m_settings.appLockEnabled || !m_available) {
        m_locked = false;
        if (!m_available)
            log(QStringLiteral("No device credential available \u2014 app lock not enforced"),
                m_unavailableReason.isEmpty() ? std::nullopt : std::optional<QString>(m_unavailableReason));
    } else {
        m_locked = true;
        m_verifying = false;
        m_promptOnStart = true;
    }
    m_initialized = true;
    emit changed();
}

// Either a supported device or usable biometrics is enough, so a device reporting supported = true
// and biometrics = false counts as available.
QCoro::Task<bool> AppLockController::checkAvailability()
{
    try {
        const bool supported = co_await m_device->isDeviceSupported();
        const bool biometrics = co_await m_device->canCheckBiometrics();
        co_return supported || biometrics;
    } catch (const std::exception& e) {
        // A failing check never switches the lock off.
        log(QStringLiteral("Local auth availability check failed: ") + errorText(e));
        co_return true;
    }
}

QCoro::Task<bool> AppLockController::refreshAvailability()
{
    QPointer<AppLockController> self(this);
    const bool available = co_await checkAvailability();
    if (!self)
        co_return available;
    m_available = available;
    m_unavailableReason = available ? QString() : m_device->unavailableReason();
    // Losing the credential opens the lock, but regaining it does not close it here; m_locked then
    // stays as it was.
    if (!available)
        m_locked = false;
    emit changed();
    co_return available;
}

// With no lock enforced this succeeds without showing a prompt.
QCoro::Task<UnlockResult> AppLockController::unlock()
{
    if (!lockEnforced())
        co_return UnlockResult::ok();
    co_return co_await authenticate();
}

// Codes are compared exactly, including case. "NotEnrolled" gives unavailable, while a code in
// none of the lists falls through to failed.
UnlockFailure AppLockController::classify(const QString& code)
{
    static const QStringList unavailable = {QStringLiteral("NotAvailable"), QStringLiteral("NotEnrolled"),
                                            QStringLiteral("PasscodeNotSet")};
    static const QStringList lockedOut = {QStringLiteral("LockedOut"), QStringLiteral("PermanentlyLockedOut")};
    static const QStringList cancelled = {QStringLiteral("UserCanceled"), QStringLiteral("SystemCanceled"),
                                          QStringLiteral("AppCanceled")};
    if (unavailable.contains(code))
        return UnlockFailure::unavailable;
    if (lockedOut.contains(code))
        return UnlockFailure::lockedOut;
    if (cancelled.contains(code))
        return UnlockFailure::cancelled;
    return UnlockFailure::failed;
}

// Common ending for a prompt that did not succeed. A result without a message also clears the
// error shown, since m_errorMessage takes over the empty optional.
UnlockResult AppLockController::fail(UnlockResult result)
{
    m_verifying = false;
    m_errorMessage = result.message;
    emit changed();
    return result;
}

QCoro::Task<UnlockResult> AppLockController::authenticate()
{
    return runPrompt(PromptKind::unlock);
}

QCoro::Task<VerificationResult> AppLockController::verifyForSensitiveAction()
{
    return runPrompt(PromptKind::sensitiveAction);
}

// One device prompt. The unlock and the sensitive action differ only in the
// reason, the log words, what success and "not verified" mean and whether
// finding no credential drops the lock.
QCoro::Task<UnlockResult> AppLockController::runPrompt(PromptKind kind)
{
    const bool unlocking = kind == PromptKind::unlock;
    // Only one prompt runs at a time. A second request gets a cancelled result with no message and
    // leaves the running prompt's state untouched.
    if (m_verifying)
        co_return UnlockResult::failed(UnlockFailure::cancelled, std::nullopt);
    m_verifying = true;
    m_errorMessage.reset();
    m_retryAt.reset();
    emit changed();
    QPointer<AppLockController> self(this);
    // After the try block exactly one of verified, deviceError and otherError holds a value. They
    // are stored rather than handled in the catch blocks so that the check of self comes before
    // any member is touched.
    std::optional<bool> verified;
    std::optional<DeviceAuthError> deviceError;
    std::optional<QString> otherError;
    std::optional<QString> otherTrace;
    try {
        verified = co_await m_device->authenticate(unlocking ? QStringLiteral("Unlock tarvik")
                                                             : QStringLiteral("Send your saved password"));
    } catch (const DeviceAuthError& e) {
        deviceError = e;
    } catch (const std::exception& e) {
        otherError = errorText(e);
        otherTrace = errorStackTrace(e);
    }
    if (!self)
        co_return UnlockResult::failed(UnlockFailure::cancelled, std::nullopt);
    if (verified && *verified) {
        if (unlocking) {
            m_locked = false;
            m_lockedBySettings = false;
        }
        m_verifying = false;
        emit changed();
        co_return UnlockResult::ok();
    }
    // Reaching this point with a value means the device answered false; an empty optional means it
    // threw and is handled below.
    if (verified)
        co_return fail(UnlockResult::failed(
            UnlockFailure::cancelled,
            unlocking ? std::optional<QString>(QStringLiteral("Fingerprint did not match or was cancelled"))
                      : std::nullopt));
    if (deviceError) {
        const UnlockFailure failure = classify(deviceError->code());
        log((unlocking ? QStringLiteral("Authentication failed: ") : QStringLiteral("Verification failed: "))
                + deviceError->code(),
            deviceError->platformMessage());
        // The result is still a failure although an unlock prompt also drops the lock here, so
        // callers should read the locked state as well as the result.
        if (failure == UnlockFailure::unavailable) {
            m_available = false;
            m_unavailableReason = m_device->unavailableReason();
            if (unlocking)
                m_locked = false;
            m_verifying = false;
            m_errorMessage = noCredentialText;
            emit changed();
            co_return UnlockResult::failed(UnlockFailure::unavailable, noCredentialText);
        }
        // Must be set before fail(), which emits changed, so listeners see the retry time together
        // with the error.
        m_retryAt = deviceError->retryAtMs();
        co_return fail(UnlockResult::failed(failure, deviceError->platformMessage()));
    }
    // Dereferencing otherError is valid because the two other outcomes have already returned.
    log((unlocking ? QStringLiteral("Authentication error: ") : QStringLiteral("Verification error: ")) + *otherError,
        otherTrace);
    co_return fail(UnlockResult::failed(UnlockFailure::failed, otherError));
}

QCoro::Task<> AppLockController::update(SecuritySettings settings)
{
    QPointer<AppLockController> self(this);
    // The new settings take effect in memory before the save is awaited, so code running during
    // the wait already sees them.
    m_settings = settings;
    co_await m_store->save(settings);
    if (!self)
        co_return;
    if (!lockEnforced()) {
        // When a lock is enforced after the save, an unlocked app with no prompt running becomes
        // locked; an existing lock or prompt is left alone.
        m_locked = false;
    } else if (!m_locked && !m_verifying) {
        m_locked = true;
        m_promptOnStart = true;
        m_lockedBySettings = true;
    }
    emit changed();
}

void AppLockController::didEnterBackground()
{
    // One stay away from the foreground may be reported several times
    // (hidden, then the screen locking): it counts from its first report,
    // and the state seen then is the one that decides on return.
    if (!m_backgroundedAt)
        m_backgroundedAt = nowMs();
    if (!lockEnforced())
        return;
    // The first report records whether the app was unlocked. A second one would find m_locked
    // already set below and wrongly record it as locked, so the flag keeps it out.
    if (!m_awayReported) {
        m_unlockedWhenBackgrounded = !m_locked;
        m_awayReported = true;
    }
    m_verifying = false;
    m_locked = true;
    m_lockedBySettings = false;
    m_errorMessage.reset();
    emit changed();
}

bool AppLockController::shouldLockOnResume()
{
    m_awayReported = false;
    if (!lockEnforced()) {
        m_backgroundedAt.reset();
        return false;
    }
    // Taking the time out lets the next stay start afresh, and a repeated resume call finds
    // nothing and returns false.
    const std::optional<qint64> since = std::exchange(m_backgroundedAt, std::nullopt);
    if (!since)
        return false;
    const qint64 now = nowMs();
    const bool wasUnlocked = std::exchange(m_unlockedWhenBackgrounded, false);
    // Whole seconds, rounded down: 29,999 ms away counts as 29, which is still inside a grace of
    // 30, while 30,000 ms locks.
    const qint64 elapsedSeconds = (now - *since) / 1000;
    // A clock that went backwards proves nothing about the time away.
    if (now < *since || elapsedSeconds >= lockGraceSeconds(m_settings.lockGrace)) {
        m_locked = true;
        return true;
    }
    // Within the grace period only the lock set on leaving is undone. An app that was already
    // locked before it left stays locked, even though false is returned.
    if (wasUnlocked) {
        m_locked = false;
        m_lockedBySettings = false;
        m_errorMessage.reset();
        emit changed();
    }
    return false;
}

} // namespace tarvik

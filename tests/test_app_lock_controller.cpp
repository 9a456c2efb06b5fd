/*
 * Exercises the app lock's decision logic without any window: when it locks, when it asks, and
 * what it reports after a refusal. Qt Test runs init() before each test, which makes a fresh
 * settings folder, a scripted device and a fake clock; a test then sets up the device or saves
 * settings, calls make() and awaits the controller's init(). The device and the clock are shared
 * with the controller, so a test can change their answers while the controller is running. Log
 * lines, their details and the number of changed signals are collected in members that the tests
 * compare afterwards.
 */
#include "fake_clock.h"
#include "fake_device_authenticator.h"
#include "test_support.h"

#include "features/security/data/app_lock_controller.h"
#include "features/security/data/security_settings_store.h"

using namespace tarvik;
using namespace tarvik::test;

namespace {

// Stands in for a settings store whose storage cannot be read. Only load() is replaced, and
// failingChecksKeepTheLock() uses it to see what the controller does without any settings.
class FailingLoadStore : public SecuritySettingsStore {
public:
    QCoro::Task<SecuritySettings> load() override
    {
        throw AppError(QStringLiteral("preferences unreachable"));
        // Never reached, but a co_return in the body is what makes this a coroutine. With it the
        // exception is stored in the task and appears where the task is awaited; without it the
        // throw would leave the plain call itself.
        co_return SecuritySettings{};
    }
};

} // namespace

class TestAppLockController : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Held here as well as by the controller, so a test can queue steps or flip flags after make()
    // and read back the reasons that were shown.
    std::shared_ptr<ScriptedAuthenticator> m_device;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<SecuritySettingsStore> m_store;
    std::unique_ptr<AppLockController> m_lock;
    QStringList m_log;
    QStringList m_details;
    // Counts changed signals since init(). The connection is made after the controller is
    // constructed, so only later changes are seen.
    int m_changes = 0;

    // Builds the controller under test from the current device and clock. Without an argument it
    // gets a working store on the folder prepared by init(); settings that should apply from the
    // start must be saved before the controller's init() is awaited.
    void make(std::shared_ptr<SecuritySettingsStore> store = nullptr)
    {
        m_store = store ? store : std::make_shared<SecuritySettingsStore>();
        m_lock = std::make_unique<AppLockController>(
            [this](const QString& tag, const QString& message, const std::optional<QString>& details) {
                m_log << tag + QStringLiteral(": ") + message;
                // Missing details are stored as a null string, so both lists grow together and the
                // same index belongs to the same log entry.
                m_details << details.value_or(QString());
            },
            m_store, m_device, m_clock);
        connect(m_lock.get(), &AppLockController::changed, this, [this] { ++m_changes; });
    }

    // Writes through a store object of its own, not the controller's. The two meet in the saved
    // data, so this has to run before the controller loads it.
    void storeSettings(SecuritySettings s) { await(SecuritySettingsStore().save(s)); }

    // Unlocked, lock on with the given grace.
    void unlockedWithGrace(LockGrace grace)
    {
        // The order matters: the grace is saved first because the controller reads it in init(),
        // and the unlock comes last because a fresh start is locked. This unlock already adds one
        // entry to the device's reasons.
        SecuritySettings s;
        s.lockGrace = grace;
        storeSettings(s);
        make();
        await(m_lock->init());
        QVERIFY(await(m_lock->unlock()).success);
        QVERIFY(!m_lock->locked());
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        m_device = std::make_shared<ScriptedAuthenticator>();
        // The fake clock takes microseconds, while the retry times and grace periods in these
        // tests are in milliseconds. 1'700'000'000'000 ms times 1000 gives the starting value.
        m_clock = std::make_shared<FakeClock>(qint64(1'700'000'000'000) * 1000);
        m_log.clear();
        m_details.clear();
        m_changes = 0;
    }

    // Nothing has been saved, so the defaults apply: the lock is on and wants a prompt. No steps
    // are scripted either, and the device then accepts, which several other tests rely on.
    void firstStartLocksAndUnlocks()
    {
        make();
        await(m_lock->init());
        QVERIFY(m_lock->locked());
        QVERIFY(m_lock->promptOnStart());
        QVERIFY(m_lock->available());
        // Loading the settings, checking the device and locking are announced together as one
        // change.
        QCOMPARE(m_changes, 1);
        const UnlockResult r = await(m_lock->unlock());
        QVERIFY(r.success);
        QVERIFY(!m_lock->locked());
        QCOMPARE(m_device->reasons, QStringList{"Unlock tarvik"});
    }

    void noCredentialOpensUnlocked()
    {
        // Set before make() and init(), because availability is decided during init().
        m_device->supported = false;
        make();
        await(m_lock->init());
        QVERIFY(!m_lock->locked());
        QVERIFY(!m_lock->available());
        QVERIFY(m_log.contains(QStringLiteral("SECURITY: No device credential available \u2014 app lock not enforced")));
        // Nothing to verify against: unlock succeeds without a prompt.
        QVERIFY(await(m_lock->unlock()).success);
        QVERIFY(m_device->reasons.isEmpty());
    }

    // An account without a checkable password: the lock is unavailable and
    // the reason is kept for the settings screen and the log.
    void theDevicesReasonIsKept()
    {
        m_device->supported = false;
        m_device->reasonUnavailable = QStringLiteral("your account (root) has no login password");
        make();
        await(m_lock->init());
        QVERIFY(!m_lock->locked());
        QCOMPARE(m_lock->unavailableReason(), m_device->reasonUnavailable);
        // The log message stays general; the device's own reason travels in the details argument
        // of the log callback.
        QCOMPARE(m_details.last(), m_device->reasonUnavailable);
        // It comes back: the reason goes with it.
        m_device->supported = true;
        QVERIFY(await(m_lock->refreshAvailability()));
        QCOMPARE(m_lock->unavailableReason(), QString());
    }

    // A refused attempt that makes the next one wait: the time is kept for
    // the lock screen's countdown, and a new prompt clears it.
    void retryTimeIsKept()
    {
        make();
        await(m_lock->init());
        ScriptedAuthenticator::Step wait;
        wait.errorCode = QStringLiteral("LockedOut");
        wait.errorMessage = QStringLiteral("Too many failed attempts.");
        // An absolute time in milliseconds: the clock starts at 1'700'000'000'000, so this is 30
        // seconds later.
        wait.retryAt = 1'700'000'030'000;
        // One step only. The second unlock() finds the script used up and is accepted, which shows
        // that the old retry time does not outlive a new attempt.
        m_device->steps = {wait};
        QVERIFY(!await(m_lock->unlock()).success);
        QCOMPARE(m_lock->retryAt(), std::optional<qint64>(1'700'000'030'000));
        QVERIFY(await(m_lock->unlock()).success);
        QCOMPARE(m_lock->retryAt(), std::nullopt);
    }

    // Both checks of init() throw here: reading the settings and asking the device. Neither
    // failure may open the app, so the controller stays locked and treats the credential as
    // available. Each failure is logged separately.
    void failingChecksKeepTheLock()
    {
        m_device->availabilityThrows = true;
        make(std::make_shared<FailingLoadStore>());
        await(m_lock->init());
        QVERIFY(m_lock->locked());
        QVERIFY(m_lock->available());
        QVERIFY(m_log.contains(QStringLiteral("SECURITY: Failed to load security settings: preferences unreachable")));
        QVERIFY(m_log.contains(QStringLiteral("SECURITY: Local auth availability check failed: bus gone")));
    }

    // The grace ends exactly at its length: 14 999 ms away with 15 s of grace returns freely, 15
    // 000 ms prompts. With no grace even 0 ms prompts. A negative time away cannot be trusted as
    // short, so a clock set back by 5 s prompts although the grace is 5 minutes.
    void graceOnReturn_data()
    {
        QTest::addColumn<int>("grace");
        QTest::addColumn<qint64>("awayMs");
        QTest::addColumn<bool>("prompts");
        QTest::newRow("14 999 ms of 15 s") << int(LockGrace::seconds15) << qint64(14999) << false;
        QTest::newRow("15 000 ms of 15 s") << int(LockGrace::seconds15) << qint64(15000) << true;
        QTest::newRow("immediately, 0 ms") << int(LockGrace::immediately) << qint64(0) << true;
        QTest::newRow("1 minute, 59 999 ms") << int(LockGrace::minute1) << qint64(59999) << false;
        QTest::newRow("clock went backwards") << int(LockGrace::minutes5) << qint64(-5000) << true;
    }

    void graceOnReturn()
    {
        QFETCH(int, grace);
        QFETCH(qint64, awayMs);
        QFETCH(bool, prompts);
        // The enum travels through the data table as an int and is turned back here.
        unlockedWithGrace(static_cast<LockGrace>(grace));
        m_lock->didEnterBackground();
        // The lock screen covers the app as soon as it leaves.
        QVERIFY(m_lock->locked());
        m_clock->advanceMs(awayMs);
        QCOMPARE(m_lock->shouldLockOnResume(), prompts);
        // While away the app is locked in every row; the return either lifts that cover or leaves
        // it in place, so the answer and the lock state agree here.
        QCOMPARE(m_lock->locked(), prompts);
        // The time of leaving is used up by the return whatever the answer was, so a later return
        // is not measured from it.
        QVERIFY(!m_lock->backgroundedAt());
    }

    void lockedWhenLeavingStaysLocked()
    {
        unlockedWithGrace(LockGrace::seconds15);
        m_lock->didEnterBackground();
        m_clock->advanceMs(20000);
        QVERIFY(m_lock->shouldLockOnResume());
        // Coming back after 20 s exceeds the 15 s grace, so a prompt is due, and the user
        // dismisses it. The app is now locked for real, not merely covered while away.
        m_device->steps = {failure(QStringLiteral("UserCanceled"))};
        QCOMPARE(await(m_lock->unlock()).failure, std::optional(UnlockFailure::cancelled));
        QVERIFY(m_lock->locked());
        // Away again while locked, with several reports for one stay.
        m_lock->didEnterBackground();
        m_clock->advanceMs(1000);
        m_lock->didEnterBackground();
        m_clock->advanceMs(1000);
        // False means that no new prompt is due, not that the app is open. The second stay lasted
        // 2 s, within the grace, but grace must not open a lock that was already closed when the
        // user left.
        QVERIFY(!m_lock->shouldLockOnResume());
        QVERIFY(m_lock->locked());
        // Two prompts in total: the unlock in unlockedWithGrace() and the one that was cancelled.
        QCOMPARE(m_device->reasons.size(), 2);
    }

    void overlappingPromptsAreRefused()
    {
        make();
        await(m_lock->init());
        // Keeps the device's question unanswered, so the first unlock() stays suspended while the
        // others are tried.
        m_device->holdOpen = true;
        bool firstDone = false;
        std::optional<UnlockResult> first;
        // The pointer and the results are passed as parameters because the lambda object is gone
        // after this statement. Parameters live in the coroutine frame, whereas captures would
        // dangle once it resumes. The task runs up to its first suspension at once, so verifying()
        // is already true on the next line.
        [](AppLockController* lock, std::optional<UnlockResult>& out, bool& done) -> QCoro::Task<> {
            out = co_await lock->unlock();
            done = true;
        }(m_lock.get(), first, firstDone);
        QVERIFY(m_lock->verifying());
        const UnlockResult second = await(m_lock->unlock());
        QVERIFY(!second.success);
        QCOMPARE(second.failure, std::optional(UnlockFailure::cancelled));
        // No message, so the refused call gives its caller nothing to show while the first prompt
        // is still open.
        QVERIFY(!second.message);
        const VerificationResult third = await(m_lock->verifyForSensitiveAction());
        QCOMPARE(third.failure, std::optional(UnlockFailure::cancelled));
        // The second and third calls were turned away before reaching the device; only the first
        // one asked.
        QCOMPARE(m_device->reasons.size(), 1);
        m_device->holdOpen = false;
        QTRY_VERIFY(firstDone);
        QVERIFY(first->success);
        QVERIFY(!m_lock->locked());
    }

    void failuresAreClassified_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("stillLocked");
        // The last column separates refusals from a missing credential. A lockout, a cancellation
        // or a failed check keeps the lock, while NotEnrolled and PasscodeNotSet mean there is
        // nothing to verify against, so the lock is dropped.
        QTest::newRow("PermanentlyLockedOut") << "PermanentlyLockedOut" << int(UnlockFailure::lockedOut) << true;
        QTest::newRow("LockedOut") << "LockedOut" << int(UnlockFailure::lockedOut) << true;
        QTest::newRow("SystemCanceled") << "SystemCanceled" << int(UnlockFailure::cancelled) << true;
        QTest::newRow("AuthFailed") << "AuthFailed" << int(UnlockFailure::failed) << true;
        QTest::newRow("NotEnrolled") << "NotEnrolled" << int(UnlockFailure::unavailable) << false;
        QTest::newRow("PasscodeNotSet") << "PasscodeNotSet" << int(UnlockFailure::unavailable) << false;
    }

    void failuresAreClassified()
    {
        QFETCH(QString, code);
        QFETCH(int, expected);
        QFETCH(bool, stillLocked);
        make();
        await(m_lock->init());
        m_device->steps = {failure(code, QStringLiteral("platform says no"))};
        const UnlockResult r = await(m_lock->unlock());
        // The attempt counts as failed even in the rows where the app ends up open, so success
        // alone does not tell whether the lock is still there.
        QVERIFY(!r.success);
        QCOMPARE(int(*r.failure), expected);
        QCOMPARE(m_lock->locked(), stillLocked);
        QVERIFY(!m_lock->verifying());
        if (stillLocked) {
            QCOMPARE(r.message, std::optional<QString>(QStringLiteral("platform says no")));
            QCOMPARE(m_lock->errorMessage(), r.message);
        } else {
            // With no credential the platform's text is replaced by the controller's own
            // explanation.
            QCOMPARE(r.message, std::optional<QString>(AppLockController::noCredentialText));
            QVERIFY(!m_lock->available());
        }
        // The log keeps the raw code, for example NotEnrolled, also where the user sees another
        // text.
        QCOMPARE(m_log.last(), QStringLiteral("SECURITY: Authentication failed: ") + code);
    }

    void notVerifiedAndOtherErrors()
    {
        make();
        await(m_lock->init());
        ScriptedAuthenticator::Step crash;
        crash.otherError = true;
        // Two kinds of trouble in order: the device says no without an error, then it throws
        // something that is not an authentication error. The first counts as cancelled but still
        // leaves a message for the lock screen; the second counts as failed, shows the exception's
        // text and gets its own log wording.
        m_device->steps = {answer(false), crash};
        UnlockResult r = await(m_lock->unlock());
        QCOMPARE(r.failure, std::optional(UnlockFailure::cancelled));
        QCOMPARE(m_lock->errorMessage(), std::optional<QString>(QStringLiteral("Fingerprint did not match or was cancelled")));
        r = await(m_lock->unlock());
        QCOMPARE(r.failure, std::optional(UnlockFailure::failed));
        QCOMPARE(r.message, std::optional<QString>(QStringLiteral("driver crashed")));
        QCOMPARE(m_log.last(), QStringLiteral("SECURITY: Authentication error: driver crashed"));
        QVERIFY(m_lock->locked());
    }

    void updateAppliesAtOnce()
    {
        make();
        await(m_lock->init());
        SecuritySettings off;
        off.appLockEnabled = false;
        await(m_lock->update(off));
        QVERIFY(!m_lock->locked());
        // Read back through a new store, which shows that update() saved the settings and did not
        // just apply them in memory.
        QCOMPARE(await(SecuritySettingsStore().load()), off);
        // Applying with the lock on locks an unlocked app.
        await(m_lock->update(SecuritySettings{}));
        QVERIFY(m_lock->locked());
        QVERIFY(m_lock->promptOnStart());
    }

    void sensitiveActionAsksEvenWithTheLockOff()
    {
        SecuritySettings off;
        off.appLockEnabled = false;
        storeSettings(off);
        make();
        await(m_lock->init());
        QVERIFY(!m_lock->locked());
        // One step for each of the three calls below: accepted, not verified, and a device that
        // has become unavailable.
        m_device->steps = {answer(true), answer(false), failure(QStringLiteral("NotAvailable"))};
        QVERIFY(await(m_lock->verifyForSensitiveAction()).success);
        QCOMPARE(m_device->reasons.last(), QStringLiteral("Send your saved password"));
        const VerificationResult no = await(m_lock->verifyForSensitiveAction());
        QCOMPARE(no.failure, std::optional(UnlockFailure::cancelled));
        QVERIFY(!no.message); // its caller shows nothing
        const VerificationResult gone = await(m_lock->verifyForSensitiveAction());
        QCOMPARE(gone.failure, std::optional(UnlockFailure::unavailable));
        QCOMPARE(gone.message, std::optional<QString>(AppLockController::noCredentialText));
        // Sensitive actions report their result to the caller only. A failed one does not lock an
        // app whose lock is off.
        QVERIFY(!m_lock->locked());
        QCOMPARE(m_log.last(), QStringLiteral("SECURITY: Verification failed: NotAvailable"));
    }

    // A credential can disappear while the app is locked. Keeping the lock would then shut the
    // user out with nothing to verify against, so the refresh opens the app and returns false.
    void refreshDropsTheLockWhenTheCredentialIsGone()
    {
        make();
        await(m_lock->init());
        QVERIFY(m_lock->locked());
        m_device->supported = false;
        QVERIFY(!await(m_lock->refreshAvailability()));
        QVERIFY(!m_lock->locked());
    }
};

// No widgets are used, so a QCoreApplication is enough. It still provides the event loop that the
// waiting checks need.
QTEST_GUILESS_MAIN(TestAppLockController)
#include "test_app_lock_controller.moc"

/*
 * Drives the lock screen as a user would, with real widgets, key presses and lifecycle signals.
 * The controller asks the password device, the device asks through the prompt broker, and the gate
 * shows that question over the navigator; the typed answer takes the same way back. start() builds
 * this chain for each test once init() has made the shared objects, and cleanup() takes the
 * widgets down again. Time comes from a fake clock, but prompts and repaints arrive through the
 * event loop, so many checks wait with QTRY instead of comparing at once.
 */
#include "fake_clock.h"
#include "test_support.h"

#include "core/async/fire_and_forget.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/credential_prompt_broker.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/presentation/app_lock_gate.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

using namespace tarvik;
using namespace tarvik::test;

namespace {

// Verifies like the desktop does: asks the password through the prompter.
class PasswordDevice : public DeviceAuthenticator {
public:
    explicit PasswordDevice(std::shared_ptr<CredentialPrompter> prompter) : m_prompter(std::move(prompter)) {}
    // Read at each attempt, so a test can remove the credential after the controller has already
    // found the device supported.
    bool enrolled = true;
    // Counts attempts, not password questions: it goes up before the enrolment check.
    int asked = 0;
    // A wrong answer makes the next attempt wait until this time (ms), as
    // the desktop's throttle does.
    std::optional<qint64> retryAt;
    QCoro::Task<bool> isDeviceSupported() override { co_return true; }
    QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
    // Has four outcomes: no credential and a dismissed question throw their codes, a wrong
    // password returns false or throws with a retry time, and the right one returns true. The
    // reason is taken by value, so it stays alive in the coroutine while the user types.
    QCoro::Task<bool> authenticate(QString reason) override
    {
        ++asked;
        if (!enrolled)
            throw DeviceAuthError(QStringLiteral("NotEnrolled"), std::nullopt);
        const std::optional<QString> typed = co_await m_prompter->askPassword(reason, QString());
        if (!typed)
            throw DeviceAuthError(QStringLiteral("UserCanceled"), std::nullopt);
        // Only with a retry time set does a wrong password throw; otherwise it falls through and
        // returns false, which the controller words as not matched or cancelled.
        if (*typed != QLatin1String("secret") && retryAt)
            throw DeviceAuthError(QStringLiteral("AuthFailed"), QStringLiteral("Too many failed attempts."), retryAt);
        co_return *typed == QLatin1String("secret");
    }

private:
    std::shared_ptr<CredentialPrompter> m_prompter;
};

} // namespace

class TestAppLockGate : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The same broker goes to the device and to the gate. With two separate ones the device's
    // question would never show up in this gate.
    std::shared_ptr<CredentialPromptBroker> m_prompts;
    std::shared_ptr<PasswordDevice> m_device;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<AppLockController> m_lock;
    std::unique_ptr<Navigator> m_nav;
    AppLifecycle* m_lifecycle = nullptr;
    // A child of the navigator and destroyed with it, so it may be used only between start() and
    // cleanup().
    AppLockGate* m_gate = nullptr;

    // The app as the root builds it: a page, the lock decided, the gate on top.
    void start(bool lockOn = true)
    {
        // Saved before the controller's init(), which reads it. The lock is therefore decided
        // before the gate exists, and the gate has to pick up a lock that is already closed.
        SecuritySettings s;
        s.appLockEnabled = lockOn;
        await(SecuritySettingsStore().save(s));
        await(m_lock->init());
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(800, 600);
        auto* page = new QWidget();
        page->setObjectName(QStringLiteral("Content"));
        m_nav->setHome(page);
        m_lifecycle = new AppLifecycle(m_nav.get());
        m_gate = new AppLockGate(m_lock, m_prompts, m_lifecycle);
        // Added after the home page, so the gate lies over it.
        m_nav->addOverlay(m_gate);
        m_nav->show();
    }

    // Waits for the prompt first, since it opens through the event loop some time after the
    // attempt starts. Return submits the text.
    void typePassword(const QString& password)
    {
        QTRY_VERIFY(m_gate->passwordPrompt());
        QTest::keyClicks(m_gate->passwordPrompt()->input(), password);
        QTest::keyClick(m_gate->passwordPrompt()->input(), Qt::Key_Return);
    }

    // Finds the label by its object name, so renaming LockError in the lock screen breaks these
    // tests.
    QString lockError() const { return m_gate->lockScreen()->findChild<QLabel*>(QStringLiteral("LockError"))->text(); }

private Q_SLOTS:
    // Runs once before all tests, so widgets are styled from the first one on. screenshots()
    // changes the theme and has to put it back.
    void initTestCase() { AppTokens::apply(*qApp); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        m_prompts = std::make_shared<CredentialPromptBroker>();
        m_device = std::make_shared<PasswordDevice>(m_prompts);
        // The cast makes the multiplication 64 bits wide; 1'700'000'000 times 1'000'000 does not
        // fit in an int. The result is in microseconds.
        m_clock = std::make_shared<FakeClock>(qint64(1'700'000'000) * 1'000'000);
        // No log callback is given: these tests look at the screen, not at the log.
        m_lock = std::make_shared<AppLockController>(nullptr, std::make_shared<SecuritySettingsStore>(), m_device,
                                                     m_clock);
    }

    void cleanup()
    {
        // The widgets go first, while the controller and the broker they use still exist; init()
        // replaces those only afterwards.
        m_nav.reset();
        m_gate = nullptr;
    }

    void startsLockedAndPromptsByItself()
    {
        start();
        QVERIFY(m_gate->isVisible());
        QVERIFY(m_gate->lockScreen()->isVisible());
        // Covering the page is not enough: it is also disabled, so it cannot take keys or clicks
        // from beneath the lock.
        QCOMPARE(m_nav->findChild<QWidget*>(QStringLiteral("Content"))->isEnabled(), false);
        QCOMPARE(m_gate->lockScreen()->findChild<QLabel*>(QStringLiteral("LockState"))->text(),
                 QStringLiteral("Locked \u2014 verify to continue"));
        // The prompt opens without a press, over the lock screen.
        QTRY_VERIFY(m_gate->passwordPrompt());
        QCOMPARE(m_gate->lockScreen()->unlockButton()->text(), QStringLiteral("Verifying\u2026"));
        // Disabled while the check runs, so a second press cannot start an overlapping attempt.
        QVERIFY(!m_gate->lockScreen()->unlockButton()->isEnabled());
        typePassword(QStringLiteral("secret"));
        QTRY_VERIFY(!m_lock->locked());
        QTRY_VERIFY(!m_gate->isVisible());
        QVERIFY(m_nav->findChild<QWidget*>(QStringLiteral("Content"))->isEnabled());
    }

    void wrongAnswerKeepsTheLockAndSaysWhy()
    {
        start();
        typePassword(QStringLiteral("nope"));
        // The device returned false, as no retry time is set, so the general text appears and the
        // button can be used again at once.
        QTRY_COMPARE(lockError(), QStringLiteral("Fingerprint did not match or was cancelled"));
        QVERIFY(m_lock->locked());
        QCOMPARE(m_gate->lockScreen()->unlockButton()->text(), QStringLiteral("Unlock"));
        // The button tries again.
        m_gate->lockScreen()->unlockButton()->click();
        typePassword(QStringLiteral("secret"));
        QTRY_VERIFY(!m_lock->locked());
    }

    void gateCoversAnOpenDialog()
    {
        start(false);
        QVERIFY(!m_gate->isVisible());
        DialogSpec spec{QStringLiteral("Delete host?"), QStringLiteral("really"), {{QStringLiteral("Delete"), 1}}, true};
        // Started without waiting: the dialog's task ends when the dialog is closed, and it has to
        // stay open for the whole test.
        startDetached(showStandardDialog(m_nav.get(), spec));
        QTRY_COMPARE(m_nav->modalCount(), 1);
        // Turning the lock on from the settings locks at once.
        await(m_lock->update(SecuritySettings{}));
        QVERIFY(m_gate->isVisible());
        QCOMPARE(m_gate->geometry(), m_nav->rect());
        // Above the dialog, and the dialog takes no input.
        const QList<QObject*> stack = m_nav->children();
        // Among a widget's children, later ones are drawn above earlier ones. The dialog's content
        // sits two levels below the navigator, so its grandparent is the child to compare with the
        // gate.
        QVERIFY(stack.indexOf(m_gate) > stack.indexOf(m_nav->topModalContent()->parent()->parent()));
        QWidget* under = m_nav->childAt(m_nav->rect().center());
        // The hit test may return the gate itself or a widget inside it; either way a click in the
        // middle does not reach the dialog.
        QVERIFY(under == m_gate || m_gate->isAncestorOf(under));
        auto* deleteButton = m_nav->topModalContent()->findChild<QPushButton*>();
        QVERIFY(!deleteButton->isEnabled());
        QTest::keyClick(m_nav.get(), Qt::Key_Escape);
        QCOMPARE(m_nav->modalCount(), 1);
        // Nor does the back action reach the pages beneath the lock.
        QTest::keyClick(m_gate->lockScreen(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(m_nav->modalCount(), 1);
        m_gate->lockScreen()->unlockButton()->click();
        typePassword(QStringLiteral("secret"));
        // The same button works again and the modal count is still 1, so the lock suspended the
        // dialog and did not close it.
        QTRY_VERIFY(deleteButton->isEnabled());
        QCOMPARE(m_nav->modalCount(), 1);
    }

    void lockedBackKeysCloseNothing()
    {
        start();
        QTRY_VERIFY(m_gate->passwordPrompt());
        QTest::keyClick(m_gate->passwordPrompt(), Qt::Key_Escape); // cancels the question only
        QTRY_VERIFY(!m_gate->passwordPrompt());
        // A second page gives the back keys something to close. With the home page alone the count
        // could not show whether they had been stopped.
        auto* pushed = new QWidget();
        startDetached(m_nav->push(pushed));
        QCOMPARE(m_nav->pageCount(), 2);
        QTest::keyClick(m_gate->lockScreen(), Qt::Key_Escape);
        QTest::keyClick(m_nav.get(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(m_nav->pageCount(), 2);
        QVERIFY(m_lock->locked());
    }

    void lifecycleAndGrace()
    {
        start();
        typePassword(QStringLiteral("secret"));
        QTRY_VERIFY(!m_lock->locked());
        // Leaving covers the app at once; back within the grace: no prompt.
        emit m_lifecycle->stateChanged(AppLifecycleState::hidden);
        QVERIFY(m_gate->isVisible());
        // With the default settings 5 000 ms is still within the grace, while the 15 000 ms below
        // reaches its end.
        m_clock->advanceMs(5000);
        emit m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QVERIFY(!m_gate->isVisible());
        // Still the one attempt from the start, so the short absence asked nothing.
        QCOMPARE(m_device->asked, 1);
        // Past the grace: the prompt opens by itself.
        emit m_lifecycle->stateChanged(AppLifecycleState::paused);
        m_clock->advanceMs(15000);
        emit m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QTRY_VERIFY(m_gate->passwordPrompt());
        // While the prompt is open, leaving does not lock again.
        emit m_lifecycle->stateChanged(AppLifecycleState::inactive);
        // No time of leaving is recorded, so the answer typed next is not undone by a return that
        // finds the grace exceeded. The prompt itself can take the focus away from the window.
        QVERIFY(!m_lock->backgroundedAt());
        typePassword(QStringLiteral("secret"));
        QTRY_VERIFY(!m_gate->isVisible());
    }

    // The keyboard focus goes back where it was: after an unlock, and after
    // a return within the grace period (typed keys were dropped until a
    // click before).
    void focusComesBackAfterTheLock()
    {
        start();
        auto* page = m_nav->findChild<QWidget*>(QStringLiteral("Content"));
        auto* typing = new QLineEdit(page);
        typing->show();
        // Focus given to the page is handed on to the line edit, as it is with a page that has one
        // main input.
        page->setFocusProxy(typing);
        m_nav->activateWindow();
        // Qt reports a focus widget only for an active window, so the focus checks below would
        // fail without this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_nav.get()));
        typePassword(QStringLiteral("secret"));
        QTRY_VERIFY(!m_lock->locked());
        QTRY_COMPARE(QApplication::focusWidget(), typing);
        // Minimised and back within the grace: the lock came and went.
        emit m_lifecycle->stateChanged(AppLifecycleState::hidden);
        QVERIFY(m_gate->isVisible());
        // The focus must really leave the field while the app is covered; otherwise its return
        // would prove nothing.
        QVERIFY(QApplication::focusWidget() != typing);
        m_clock->advanceMs(3000);
        emit m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QTRY_COMPARE(QApplication::focusWidget(), typing);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ls"));
        QCOMPARE(typing->text(), QStringLiteral("ls"));
    }

    // On a desktop the lock speaks of the login password; the progress
    // turns inside the Unlock button; a refused attempt that must wait
    // counts down and gives the button back when the time has come.
    void lockScreenSaysWhatItChecksAndCountsDown()
    {
        start();
        QCOMPARE(m_gate->lockScreen()->findChild<QLabel*>(QStringLiteral("LockHint"))->text(),
                 QStringLiteral("Uses your login password."));
        QTRY_VERIFY(m_gate->passwordPrompt());
        // The cast is needed to reach isBusy() and relies on the lock screen making its button a
        // GlyphPushButton.
        auto* button = static_cast<GlyphPushButton*>(m_gate->lockScreen()->unlockButton());
        QVERIFY(button->isBusy());
        // The clock counts in microseconds and retry times are in milliseconds, hence the
        // division. The time lies 30 s ahead on the same fake clock that is moved forward below.
        m_device->retryAt = m_clock->nowMicros() / 1000 + 30'000;
        typePassword(QStringLiteral("nope"));
        QTRY_COMPARE(m_gate->lockScreen()->countdownText(), QStringLiteral("Try again in 30 seconds."));
        QVERIFY(!button->isBusy());
        QVERIFY(!button->isEnabled());
        m_clock->advanceMs(12'400);
        // Seconds are rounded up: 30 000 less 12 400 leaves 17 600 ms, shown as 18. Rounding down
        // would reach 0 while the button is still blocked.
        QTRY_COMPARE(m_gate->lockScreen()->countdownText(), QStringLiteral("Try again in 18 seconds."));
        m_clock->advanceMs(17'600);
        // 12 400 and 17 600 add up to exactly 30 000 ms. At the retry time itself the countdown is
        // gone and the button is back.
        QTRY_COMPARE(m_gate->lockScreen()->countdownText(), QString());
        QVERIFY(button->isEnabled());
    }

    // Saving settings with the lock on locks at once: the lock screen says
    // the settings were saved, and the snack bar shown meanwhile waits for
    // the unlock instead of vanishing behind the lock.
    void settingsSavedIsNotLostBehindTheLock()
    {
        // Starts unlocked, so it is the update() below that closes the lock, not the start of the
        // app.
        start(false);
        await(m_lock->update(SecuritySettings{}));
        QVERIFY(m_gate->isVisible());
        // Checked relative to the gate, which tells whether the label would be shown whenever the
        // gate is.
        QVERIFY(m_gate->lockScreen()->findChild<QLabel*>(QStringLiteral("LockSettingsSaved"))->isVisibleTo(m_gate));
        m_nav->showSnackBar({QStringLiteral("Settings saved"), std::nullopt, QString(), {}, 4000});
        // Empty while the lock covers the app: the message is held back and appears only after the
        // unlock.
        QCOMPARE(m_nav->snackBarText(), QString());
        m_gate->lockScreen()->unlockButton()->click();
        typePassword(QStringLiteral("secret"));
        QTRY_VERIFY(!m_gate->isVisible());
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Settings saved"));
        // The unlock clears the mark, so a later lock is not explained by settings saved long ago.
        QVERIFY(!m_lock->lockedBySettings());
    }

    // The lock screen in each theme, counting down after refused attempts
    // (looked at by hand: TARVIK_SCREENSHOT_DIR).
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TARVIK_SCREENSHOT_DIR not set");
        for (const auto& [choice, name] :
             {std::pair{AppThemeChoice::classic, "classic"}, std::pair{AppThemeChoice::crtAmber, "amber"},
              std::pair{AppThemeChoice::crtGreen, "green"}}) {
            // Qt Test calls these once around the whole test, not for each theme, so the loop does
            // it by hand to start from a new window and a locked controller.
            cleanup();
            init();
            // The theme is set before start() because the widgets are built there.
            AppColors::activate(choice);
            AppTokens::apply(*qApp);
            start();
            // Set after init(), which has just replaced the device; a value set earlier would be
            // lost with the old one.
            m_device->retryAt = m_clock->nowMicros() / 1000 + 30'000;
            typePassword(QStringLiteral("nope"));
            QTRY_VERIFY(!m_gate->lockScreen()->countdownText().isEmpty());
            spin(100);
            m_nav->grab().save(dir + QStringLiteral("/lock-%1.png").arg(QLatin1String(name)));
        }
        // The theme belongs to the whole application, so the tests that follow would otherwise run
        // in the last one.
        AppColors::activate(AppThemeChoice::classic);
        AppTokens::apply(*qApp);
    }

    void noCredentialDropsTheLockScreen()
    {
        start();
        // Has to happen before the automatic attempt reaches the device, which then throws
        // NotEnrolled instead of asking. Once the question is open, the flag is no longer looked
        // at for that attempt.
        m_device->enrolled = false;
        QTRY_VERIFY(!m_lock->locked());
        QVERIFY(!m_gate->isVisible());
        QVERIFY(m_nav->findChild<QWidget*>(QStringLiteral("Content"))->isEnabled());
    }

    void sensitiveActionAsksOverTheUnlockedApp()
    {
        start(false);
        bool done = false;
        VerificationResult result;
        // As the lambda object does not outlive this statement, everything the coroutine needs
        // after it resumes is a parameter. The results are references to locals, so the test must
        // wait for done before it returns.
        [](AppLockController* lock, VerificationResult& out, bool& done) -> QCoro::Task<> {
            out = co_await lock->verifyForSensitiveAction();
            done = true;
        }(m_lock.get(), result, done);
        QTRY_VERIFY(m_gate->passwordPrompt());
        QVERIFY(m_gate->isVisible());
        // The gate is shown just to carry the question; the lock screen stays hidden because the
        // app is not locked.
        QVERIFY(!m_gate->lockScreen()->isVisible());
        QTest::keyClick(m_gate->passwordPrompt(), Qt::Key_Escape);
        QTRY_VERIFY(done);
        QCOMPARE(result.failure, std::optional(UnlockFailure::cancelled));
        QTRY_VERIFY(!m_gate->isVisible());
        QVERIFY(!m_lock->locked());
    }

    // Tests the real desktop source of lifecycle states, where the other tests emit the signal by
    // hand.
    void desktopLifecycle()
    {
        QWidget window;
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The native window handle exists only once the widget has been shown, so this cannot move
        // further up.
        DesktopLifecycle lifecycle(window.windowHandle());
        QList<AppLifecycleState> states;
        connect(&lifecycle, &AppLifecycle::stateChanged, this, [&](AppLifecycleState s) { states << s; });
        // Another window taking the focus is not leaving.
        QWidget other;
        other.show();
        other.activateWindow();
        // Nothing is expected to arrive, so there is no condition to wait for; the pause gives a
        // wrong signal time to show up.
        spin(50);
        QVERIFY(states.isEmpty());
        window.hide();
        QTRY_COMPARE(states, QList<AppLifecycleState>{AppLifecycleState::hidden});
        window.show();
        window.activateWindow();
        QTRY_COMPARE(states.size(), 2);
        QCOMPARE(states.last(), AppLifecycleState::resumed);
        lifecycle.setScreenLocked(true);
        // Locking the screen is reported during the call itself. The return is waited for, as it
        // may come later.
        QCOMPARE(states.last(), AppLifecycleState::paused);
        lifecycle.setScreenLocked(false);
        QTRY_COMPARE(states.last(), AppLifecycleState::resumed);
        // Exactly hidden, resumed, paused, resumed: no state is reported twice.
        QCOMPARE(states.size(), 4);
    }
};

// Widgets need a full QApplication, unlike the controller's tests.
QTEST_MAIN(TestAppLockGate)
#include "test_app_lock_gate.moc"

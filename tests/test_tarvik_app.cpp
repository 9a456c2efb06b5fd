/*
 * Drives the real TarvikApp window on top of fakes for the platform, the connection repository and
 * the device authenticator. initTestCase fills the process-wide service locator once; the window
 * tests then build their own TarvikApp on those shared services. Theme and lock state therefore
 * outlive a test, and a test that changes them puts them back before it ends. Window start is
 * awaited through the ready signal, coroutine results through await. Signals that would come from
 * the log store or the credential code are emitted by hand, and the navigator's snack bar, modals
 * and pages are read back.
 */
#include "core/error/error_hooks.h"
#include "core/logging/app_log.h"
#include "core/platform/credential_store.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/crt_overlay.h"
#include "fake_connection_repository.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/logs/data/log_store.h"
#include "features/settings/data/appearance_controller.h"
#include "app/tarvik_app.h"
#include "fake_device_authenticator.h"
#include "core/platform/credential_prompt_broker.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/presentation/app_lock_gate.h"
#include "app/tarvik_application.h"
#include "test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace tarvik;
using namespace tarvik::test;

namespace {
class ThrowingButton : public QPushButton {
protected:
    // The text passed to runtime_error is what exceptionInEventHandlerIsLoggedAndSurvived expects
    // as the message of the log entry.
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("handler failed"); }
};
} // namespace

class TestTarvikApp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The same object that is registered in the locator and installed as the application log, kept
    // here so tests can emit its signals and read its entries.
    std::shared_ptr<LogStore> m_log;
    // Shared with the registered AppLockController, so setting its flags here changes what the
    // controller meets. supported stays false except inside
    // lockedStartShowsTheLockScreenAboveEverything.
    std::shared_ptr<ScriptedAuthenticator> m_device;

private Q_SLOTS:
    void initTestCase()
    {
        // Has to run first: it empties the locator, which would drop anything registered earlier,
        // and it registers the platform that the LogStore below looks up.
        resetServices(m_dir.path());
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        installAppLog(m_log);
        ServiceLocator::instance().registerSingleton<ConnectionsCubit>(
            std::make_shared<ConnectionsCubit>(std::make_shared<FakeConnectionRepository>()));
        auto store = std::make_shared<AppearanceStore>();
        ServiceLocator::instance().registerSingleton<AppearanceStore>(store);
        // The controller is given the same store that was just registered, so whoever locates the
        // store and whoever locates the controller work on one set of appearance settings.
        ServiceLocator::instance().registerSingleton<AppearanceController>(
            std::make_shared<AppearanceController>(store, &AppColors::activate));
        installErrorHooks();
        auto prompts = std::make_shared<CredentialPromptBroker>();
        ServiceLocator::instance().registerSingleton<CredentialPromptBroker>(prompts);
        m_device = std::make_shared<ScriptedAuthenticator>();
        // Keeps the lock gate out of the way of the other tests; the locked start turns it on for
        // itself.
        m_device->supported = false;
        ServiceLocator::instance().registerSingleton<AppLockController>(std::make_shared<AppLockController>(
            nullptr, std::make_shared<SecuritySettingsStore>(), m_device));
    }

    // Starts the window with an authenticator that is supported but held open, so the app becomes
    // ready while the gate is still up. It then switches to a CRT theme, checks the stacking
    // order, and releases the authenticator to see the gate go.
    void lockedStartShowsTheLockScreenAboveEverything()
    {
        m_device->supported = true;
        m_device->holdOpen = true;
        TarvikApp app;
        app.show();
        QSignalSpy ready(&app, &TarvikApp::ready);
        // The spy is attached after show(), so ready may already have been emitted. Asking
        // isReady() first avoids waiting two seconds for a signal that has passed and then
        // failing.
        QVERIFY(app.isReady() || ready.wait(2000));
        QVERIFY(app.lockGate());
        QVERIFY(app.lockGate()->isVisible());
        QVERIFY(app.lockGate()->lockScreen()->isVisible());
        // A CRT theme chosen later still sits below the gate.
        auto controller = locate<AppearanceController>();
        await(controller->select(AppThemeChoice::crtAmber));
        // Qt keeps child widgets in stacking order, bottom first, and raise() moves one to the end
        // of the list. The last visible widget met in the loop is therefore the one on top;
        // children that are not widgets are skipped by the cast.
        QWidget* topmost = nullptr;
        for (QObject* o : app.navigator()->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible())
                topmost = w;
        QCOMPARE(topmost, app.lockGate());
        // The controller is shared, and crtThemeLaysTheOverlayAboveEverything begins by requiring
        // that there is no overlay.
        await(controller->select(AppThemeChoice::classic));
        // Releasing the held authentication is what lets the gate close, some turns of the event
        // loop later, hence the retrying check.
        m_device->holdOpen = false;
        QTRY_VERIFY(!app.lockGate()->isVisible());
        m_device->supported = false;
        // Running init() again with supported switched off makes the shared controller take up the
        // unsupported device, so windows of later tests do not start locked.
        await(locate<AppLockController>()->init());
    }

    // Emits the notice on the shared CredentialNotices object in place of a real key ring failure.
    // The snack bar is compared without running the event loop, so the window has to react within
    // the emit itself.
    void unprotectedSecretsAreSaidPlainly()
    {
        TarvikApp app;
        app.show();
        QSignalSpy ready(&app, &TarvikApp::ready);
        QVERIFY(app.isReady() || ready.wait(2000));
        emit CredentialNotices::instance().notice(CredentialNotices::keptInMemoryText);
        QCOMPARE(
            app.navigator()->snackBarText(),
            QStringLiteral("The system key ring is unavailable: secrets you save are kept only until the app closes."));
    }

    // Opens a dialog before choosing the CRT theme, so the overlay has to be placed above a modal
    // that already exists, not merely above the pages.
    void crtThemeLaysTheOverlayAboveEverything()
    {
        TarvikApp app;
        app.show();
        QSignalSpy ready(&app, &TarvikApp::ready);
        QVERIFY(app.isReady() || ready.wait(2000));
        QVERIFY(!app.crtOverlay());
        auto controller = locate<AppearanceController>();
        // The task is kept because its result is awaited at the end, after back() has dismissed
        // the dialog.
        auto dialog = showStandardDialog(app.navigator(), {QStringLiteral("Above?"), QString(), {}, true});
        await(controller->select(AppThemeChoice::crtGreen));
        QVERIFY(app.crtOverlay());
        // The number is ARGB: alpha 0xFF is opaque, then red 0x33, green 0xE0 and blue 0x6E.
        QCOMPARE(app.crtOverlay()->color(), QColor::fromRgba(0xFF33E06E));
        QWidget* topmost = nullptr;
        for (QObject* o : app.navigator()->children()) {
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible())
                topmost = w;
        }
        QCOMPARE(topmost, app.crtOverlay());
        await(controller->select(AppThemeChoice::classic));
        QVERIFY(!app.crtOverlay());
        app.navigator()->back();
        // A dialog dismissed by back() still completes its coroutine, with an invalid value
        // instead of a button's answer. If it did not complete, await would loop here for good.
        QVERIFY(!await(std::move(dialog)).isValid());
    }

    void windowIsTitledAndShowsHome()
    {
        TarvikApp app;
        QCOMPARE(app.windowTitle(), QStringLiteral("tarvik"));
        app.show();
        QSignalSpy ready(&app, &TarvikApp::ready);
        QVERIFY(app.isReady() || ready.wait(2000));
        // Home is the single page on the stack at start.
        QCOMPARE(app.navigator()->pageCount(), 1);
    }

    // The window's title follows the page on top: a page's own title while
    // it is shown, "tarvik" again when it goes.
    void windowTitleFollowsThePage()
    {
        TarvikApp app;
        app.show();
        QSignalSpy ready(&app, &TarvikApp::ready);
        QVERIFY(app.isReady() || ready.wait(2000));
        auto* page = new QWidget();
        // Set before the push, so the push itself must pick the title up; the second title is set
        // while the page is on top and has to be followed as a change.
        page->setWindowTitle(QStringLiteral("web \u2014 me@box:22"));
        auto pushed = app.navigator()->push(page);
        QCOMPARE(app.windowTitle(), QStringLiteral("web \u2014 me@box:22"));
        page->setWindowTitle(QStringLiteral("web \u2014 me@box:2222"));
        QCOMPARE(app.windowTitle(), QStringLiteral("web \u2014 me@box:2222"));
        app.navigator()->pop(page);
        QCOMPARE(app.windowTitle(), QStringLiteral("tarvik"));
    }

    // Ctrl+Q closes the window; with live sessions it asks first, naming
    // how many, and Cancel keeps everything.
    void ctrlQQuitsAndAsksWhileSessionsAreLive()
    {
        {
            // First half: no session counter is installed, so Ctrl+Q closes the window without a
            // question. The block destroys this window before the second one is created.
            TarvikApp app;
            app.show();
            app.activateWindow();
            // Window shortcuts react only in the active window, so the key must not be sent before
            // activation.
            QVERIFY(QTest::qWaitForWindowActive(&app));
            QTest::keyClick(&app, Qt::Key_Q, Qt::ControlModifier);
            QTRY_VERIFY(!app.isVisible());
        }
        TarvikApp app;
        int live = 2;
        // Captured by reference, so the window asks for the count at the moment of quitting and
        // reads the current value of live.
        app.setLiveSessionCount([&live] { return live; });
        app.show();
        app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QSignalSpy ready(&app, &TarvikApp::ready);
        QVERIFY(app.isReady() || ready.wait(2000));
        QTest::keyClick(&app, Qt::Key_Q, Qt::ControlModifier);
        // The question is opened from the event loop, not within the key click, so the modal count
        // is polled.
        QTRY_COMPARE(app.navigator()->modalCount(), 1);
        QVERIFY(app.isVisible());
        auto* text = app.navigator()->topModalContent()->findChild<QLabel*>(QStringLiteral("DialogText"));
        QCOMPARE(text->text(), QStringLiteral("2 sessions are still connected. Quitting ends them."));
        // Asked once, however often the user presses it.
        QTest::keyClick(&app, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(app.navigator()->modalCount(), 1);
        QPushButton* cancel = nullptr;
        QPushButton* quit = nullptr;
        // The conditional yields one of the two pointers as an assignable variable: the button
        // reading Cancel goes to cancel, any other to quit.
        for (auto* b : app.navigator()->topModalContent()->findChildren<QPushButton*>())
            (b->text() == QStringLiteral("Cancel") ? cancel : quit) = b;
        cancel->click();
        QTRY_COMPARE(app.navigator()->modalCount(), 0);
        QVERIFY(app.isVisible());
        spin(20); // the answer reaches the question's coroutine
        // close() takes the window's own closing path instead of the shortcut, and must ask the
        // same question again after the earlier Cancel.
        app.close();
        QTRY_COMPARE(app.navigator()->modalCount(), 1);
        for (auto* b : app.navigator()->topModalContent()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Quit"))
                b->click();
        QTRY_VERIFY(!app.isVisible());
    }

    // A log that cannot be written is said in the window.
    void aFailedLogWriteIsShown()
    {
        TarvikApp app;
        app.show();
        QSignalSpy ready(&app, &TarvikApp::ready);
        QVERIFY(app.isReady() || ready.wait(2000));
        // Emitted by hand, so no disk has to fail; the text after the colon in the snack bar is
        // the signal's argument unchanged.
        emit m_log->persistFailed(QStringLiteral("Cannot write app_logs.json: No space left on device"));
        QCOMPARE(app.navigator()->snackBarText(),
                 QStringLiteral("Could not save the application log: Cannot write app_logs.json: No space left on "
                                "device"));
    }

    void exceptionInEventHandlerIsLoggedAndSurvived()
    {
        ThrowingButton button;
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // Reaching the checks below already shows that the exception did not travel out of the
        // press; they then show that it was logged.
        QTest::mousePress(&button, Qt::LeftButton);
        QVERIFY(!m_log->entries().isEmpty());
        // The log is shared by the whole run and may hold entries of earlier tests, so the newest
        // one is examined.
        const LogEntry e = m_log->entries().last();
        QCOMPARE(e.tag, toolkitLogTag);
        QCOMPARE(e.level, LogLevel::error);
        QCOMPARE(e.message, QStringLiteral("handler failed"));
    }
};

int main(int argc, char** argv)
{
    // A hand-written main in place of QTEST_MAIN, which would create a plain QApplication. The
    // application object must exist before any widget is built.
    TarvikApplication app(argc, argv);
    TestTarvikApp t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_tarvik_app.moc"

/*
 * Drives the settings page inside a real navigator window and checks what its controls show, which
 * edits it holds as pending and what reaches the stores. A page test first calls setUp, which puts
 * new services over a temporary folder into the service locator, and then openPage, which waits
 * for the page to load its values. Controls are found by object name, and saved values are read
 * back through newly built stores, not through the page. The colour palette is shared by the whole
 * process, so cleanup puts it back after each test.
 */
#include "fake_device_authenticator.h"
#include "features/security/domain/lock_texts.h"
#include "test_support.h"

#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/data/security_settings_store.h"
#include "features/settings/data/appearance_controller.h"
#include "features/settings/data/appearance_store.h"
#include "features/settings/data/terminal_settings_store.h"
#include "features/settings/presentation/settings_page.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Loading is inherited and works, so the page opens as usual and the error comes up only when Save
// is pressed.
class FailingTerminalStore : public TerminalSettingsStore {
public:
    QCoro::Task<> save(TerminalSettings) override
    {
        // The co_return below is not reached, but it makes this function a coroutine. The
        // exception is therefore kept in the task and thrown where the caller awaits it, as with a
        // real failed write.
        throw AppError(QStringLiteral("disk full"));
        co_return;
    }
};
} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Kept by the test as well as by the lock controller, so a test can still change the device's
    // answers after setUp.
    std::shared_ptr<ScriptedAuthenticator> m_device;
    std::shared_ptr<AppLockController> m_lock;
    std::shared_ptr<AppearanceController> m_appearance;
    std::unique_ptr<Navigator> m_nav;

    // Both flags belong to setUp because they decide which objects get registered, and
    // SettingsPage takes no services in its constructor: all of them must be in place before
    // openPage.
    void setUp(bool deviceAvailable = true, bool failingStore = false)
    {
        // Assigning a new folder deletes the one of the previous test, so no stored setting
        // carries over. resetServices must follow at once, to point the services at the new path.
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        auto& locator = ServiceLocator::instance();
        m_device = std::make_shared<ScriptedAuthenticator>();
        m_device->supported = deviceAvailable;
        m_device->holdOpen = true; // a prompt stays open: the test sees the locked state
        auto security = std::make_shared<SecuritySettingsStore>();
        locator.registerSingleton<SecuritySettingsStore>(security);
        // Registered under the base type, so the page calls the virtual save and does not know
        // which of the two stores it got.
        locator.registerSingleton<TerminalSettingsStore>(failingStore ? std::make_shared<FailingTerminalStore>()
                                                                      : std::make_shared<TerminalSettingsStore>());
        // The lock controller and the locator share one security store, so the page and the lock
        // work on the same object.
        m_lock = std::make_shared<AppLockController>(nullptr, security, m_device);
        locator.registerSingleton<AppLockController>(m_lock);
        auto appearanceStore = std::make_shared<AppearanceStore>();
        // The controller gets the palette's activate function as its callback, which is how a
        // choice made on the page changes the colours of the whole process.
        m_appearance = std::make_shared<AppearanceController>(appearanceStore, &AppColors::activate);
        locator.registerSingleton<AppearanceController>(m_appearance);
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(700, 1500);
        // isVisible is true only when all parents are shown too, so the visibility checks in the
        // tests need the window on screen.
        m_nav->show();
    }

    // Loading is asynchronous, so the event loop is run in steps of 10 ms, at most 300 times, or
    // about 3 seconds. The page is returned even if it has not loaded by then;
    // firstVisitShowsTheDefaults is the test that checks isLoaded.
    SettingsPage* openPage()
    {
        auto* page = new SettingsPage();
        m_nav->setHome(page);
        for (int i = 0; i < 300 && !page->isLoaded(); ++i)
            spin(10);
        return page;
    }

    // Both the name and the type must match: a control with the right name but another class is
    // not found. The result is then null, and the warning names the control before the caller uses
    // the pointer.
    template<typename T = QWidget>
    static T* child(QWidget* root, const QString& name)
    {
        T* w = root->findChild<T*>(name);
        if (!w)
            qWarning("no %s", qPrintable(name));
        return w;
    }

private Q_SLOTS:
    void initTestCase() { AppTokens::apply(*qApp); }

    // Runs after each test, also after a failed one. The window goes first, so no widget is left
    // to repaint when the palette changes back.
    void cleanup()
    {
        m_nav.reset();
        AppColors::activate(AppThemeChoice::classic);
    }

    void firstVisitShowsTheDefaults()
    {
        setUp();
        SettingsPage* page = openPage();
        QVERIFY(page->isLoaded());
        QVERIFY(child<QRadioButton>(page, "ModeAuto")->isChecked());
        QCOMPARE(child<QLabel>(page, "FontSizeValue")->text(), QStringLiteral("14"));
        QCOMPARE(child<QComboBox>(page, "ScrollbackChoice")->currentText(), QStringLiteral("10,000"));
        QCOMPARE(child<QComboBox>(page, "ScrollbackChoice")->count(), 4);
        QCOMPARE(child<QLineEdit>(page, "TermTypeInput")->text(), QStringLiteral("xterm-256color"));
        QCOMPARE(child<QLabel>(page, "MinColsValue")->text(), QStringLiteral("80"));
        QCOMPARE(child<QLabel>(page, "MinRowsValue")->text(), QStringLiteral("24"));
        QVERIFY(child<SwitchButton>(page, "AppLockSwitch")->isChecked());
        QVERIFY(child<SwitchButton>(page, "AppLockSwitch")->isEnabled());
        QCOMPARE(child<QComboBox>(page, "LockGraceChoice")->currentText(), QStringLiteral("After 15 seconds"));
        QVERIFY(!child<SwitchButton>(page, "SavedPasswordSwitch")->isChecked());
        // This row depends on the saved-password switch, which is off by default, so it is hidden
        // and not just disabled.
        QVERIFY(!child<SwitchButton>(page, "VerifyEachSwitch")->isVisible());
        // A desktop without a touch screen: the system keyboard.
        QVERIFY(!child<SwitchButton>(page, "TerminalKeyboardSwitch")->isChecked());
        QCOMPARE(child<QLabel>(page, "RecommendedKeyboard")->text(),
                 QStringLiteral("Auto-detected device: terminal keyboard OFF"));
        QVERIFY(child<QRadioButton>(page, "Theme-Classic")->isChecked());
    }

    void pc43DimsTheTerminalGroup()
    {
        setUp();
        SettingsPage* page = openPage();
        child<QRadioButton>(page, "ModePc43")->click();
        // The pending settings follow the control at once, before anything is saved.
        QCOMPARE(page->pendingTerminalSettings().screenMode, TerminalScreenMode::pc43);
        QWidget* group = child(page, "TerminalGroup");
        QVERIFY(!group->isEnabled());
        QCOMPARE(static_cast<QGraphicsOpacityEffect*>(group->graphicsEffect())->opacity(), 0.4);
        QCOMPARE(child<QLabel>(page, "FontSizeValue")->text(), QStringLiteral("Auto"));
        // It takes no input.
        auto* slider = child<QSlider>(page, "FontSizeSlider");
        QTest::keyClick(slider, Qt::Key_Right);
        // "Auto" is only what the label says. The chosen size stays at 14, so leaving this mode
        // brings it back.
        QCOMPARE(page->pendingTerminalSettings().fontSize, 14.0);
        child<QRadioButton>(page, "ModeAuto")->click();
        QVERIFY(group->isEnabled());
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        // One key step is half a point, and the setting keeps the fraction while the label shows a
        // whole number: 14 becomes 14.5, which is shown as 15.
        QCOMPARE(page->pendingTerminalSettings().fontSize, 14.5);
        QCOMPARE(child<QLabel>(page, "FontSizeValue")->text(), QStringLiteral("15"));
    }

    void unavailableLockIsOffAndSaysWhy()
    {
        setUp(false);
        SettingsPage* page = openPage();
        // The value is optional, so the page can tell "not available" from "not asked yet". An
        // empty optional would fail this comparison.
        QCOMPARE(page->deviceAvailable(), std::optional<bool>(false));
        auto* lock = child<SwitchButton>(page, "AppLockSwitch");
        QVERIFY(!lock->isChecked());
        QVERIFY(!lock->isEnabled());
        // On a desktop the lock speaks of the login password.
        QCOMPARE(child<QLabel>(page, "AppLockText")->text(),
                 QStringLiteral("Unavailable: this computer cannot check your login password, so the app cannot lock "
                                "itself."));
        // The stored setting still has the lock on: its grace row shows.
        QVERIFY(child(page, "LockGraceChoice")->isVisible());
    }

    // Why it is unavailable, in the device's words: an account without a
    // login password (root in many installations) is told so.
    void unavailableLockGivesTheDevicesReason()
    {
        setUp(false);
        // Set between setUp, which creates the device, and openPage, which loads the page with the
        // device's answer. The reason is placed inside the sentence, so it has no capital and no
        // full stop.
        m_device->reasonUnavailable = QStringLiteral("your account (root) has no usable login password");
        SettingsPage* page = openPage();
        QCOMPARE(child<QLabel>(page, "AppLockText")->text(),
                 QStringLiteral("Unavailable: your account (root) has no usable login password, so the app cannot "
                                "lock itself."));
    }

    // The texts on a phone keep the device's own words.
    void lockTextsFollowThePlatform()
    {
        const LockTexts phone = LockTexts::forPlatform(false);
        QCOMPARE(phone.hint, QStringLiteral("Uses your fingerprint, face or device PIN."));
        // With no reason given, the text falls back to a general explanation for the platform.
        // With one, the reason takes its place, as in the test above.
        QCOMPARE(phone.unavailable(QString()),
                 QStringLiteral("Unavailable: this device has no screen lock, PIN or biometric set up, so the app "
                                "cannot lock itself."));
        QCOMPARE(LockTexts::forPlatform(true).hint, QStringLiteral("Uses your login password."));
    }

    void themeAppliesAtOnce()
    {
        setUp();
        SettingsPage* page = openPage();
        child<QRadioButton>(page, "Theme-CRT Green")->click();
        // The choice is polled because it is made asynchronously. The palette is compared without
        // waiting, so it must have changed by the time the controller reports the new choice.
        QTRY_COMPARE(m_appearance->choice(), AppThemeChoice::crtGreen);
        QCOMPARE(AppColors::activeChoice(), AppThemeChoice::crtGreen);
        QVERIFY(child<QRadioButton>(page, "Theme-CRT Green")->isChecked());
    }

    void leavingWithoutSaveStoresNothing()
    {
        setUp();
        SettingsPage* page = openPage();
        auto* cols = child<QSlider>(page, "MinColsSlider");
        cols->setValue(120);
        QCOMPARE(page->pendingTerminalSettings().minCols, 120);
        QCOMPARE(child<QLabel>(page, "MinColsValue")->text(), QStringLiteral("120"));
        child<SwitchButton>(page, "SavedPasswordSwitch")->click();
        QVERIFY(child(page, "VerifyEachSwitch")->isVisible());
        // Replacing the home page is how the user leaves without pressing Save.
        m_nav->setHome(new QWidget());
        // A newly built store has to read what was really saved, so edits held in the page or in a
        // registered store cannot hide a mistake.
        QCOMPARE(await(TerminalSettingsStore().load()).minCols, 80);
        QVERIFY(!await(SecuritySettingsStore().load()).allowSavedPasswordForSudo);
    }

    // Switching the parent setting off hides the dependent switch but keeps its value, so
    // switching it on again brings back the user's earlier choice.
    void dependentValuesAreKept()
    {
        setUp();
        SettingsPage* page = openPage();
        child<SwitchButton>(page, "SavedPasswordSwitch")->click();
        child<SwitchButton>(page, "VerifyEachSwitch")->click();
        child<SwitchButton>(page, "SavedPasswordSwitch")->click();
        QVERIFY(!child(page, "VerifyEachSwitch")->isVisible());
        QVERIFY(page->pendingSecuritySettings().biometricEveryInsert);
        child<QLineEdit>(page, "TermTypeInput")->clear();
        // Spaces around the typed name are dropped in the pending value: "  vt100 " is kept as
        // "vt100".
        QTest::keyClicks(child<QLineEdit>(page, "TermTypeInput"), QStringLiteral("  vt100 "));
        QCOMPARE(page->pendingTerminalSettings().termType, QStringLiteral("vt100"));
    }

    // The lock is on by default, so saving unchanged security settings is enough to lock the app.
    // The device's prompt is held open by setUp; an answered prompt could unlock again before the
    // check.
    void saveWithTheLockOnLocks()
    {
        setUp();
        SettingsPage* page = openPage();
        QVERIFY(!m_lock->locked());
        child<QSlider>(page, "MinRowsSlider")->setValue(30);
        child<QPushButton>(page, "SaveSettings")->click();
        QTRY_COMPARE(m_nav->snackBarText(), QStringLiteral("Settings saved"));
        QVERIFY(m_lock->locked());
        QCOMPARE(await(TerminalSettingsStore().load()).minRows, 30);
        // Only a terminal value was edited, so the security settings must come back equal to the
        // defaults in all their fields.
        QCOMPARE(await(SecuritySettingsStore().load()), SecuritySettings{});
    }

    void failedSaveIsShownAndKeepsTheEdits()
    {
        // The device is available and the lock is on, as in the test above. The store is the one
        // difference.
        setUp(true, true);
        SettingsPage* page = openPage();
        child<QSlider>(page, "MinRowsSlider")->setValue(40);
        child<QPushButton>(page, "SaveSettings")->click();
        QTRY_COMPARE(m_nav->snackBarText(), QStringLiteral("Could not save the settings: disk full"));
        QCOMPARE(page->pendingTerminalSettings().minRows, 40);
        QCOMPARE(child<QLabel>(page, "MinRowsValue")->text(), QStringLiteral("40"));
        // A successful save with these settings would have locked the app, so this shows that a
        // failed save stops before that step.
        QVERIFY(!m_lock->locked());
    }

    void oddStoredValuesAreShownAsTheyAre()
    {
        setUp();
        TerminalSettings odd;
        odd.scrollbackLines = 2500;
        // Stored before the page opens, because the page takes its values while it loads. The
        // value must not be moved to another entry of the list, or the next Save would change a
        // setting the user did not touch.
        await(TerminalSettingsStore().save(odd));
        SettingsPage* page = openPage();
        QCOMPARE(child<QComboBox>(page, "ScrollbackChoice")->currentText(), QStringLiteral("2,500"));
        QCOMPARE(page->pendingTerminalSettings().scrollbackLines, 2500);
    }

    void usableWithTheKeyboardAlone()
    {
        setUp();
        SettingsPage* page = openPage();
        m_nav->activateWindow();
        // Keyboard focus exists only in an active window. Without this wait focusWidget could be
        // null in the loop below.
        QVERIFY(QTest::qWaitForWindowActive(m_nav.get()));
        auto* saved = child<SwitchButton>(page, "SavedPasswordSwitch");
        saved->setFocus();
        QTest::keyClick(saved, Qt::Key_Space);
        QVERIFY(page->pendingSecuritySettings().allowSavedPasswordForSudo);
        // Tab walks from the first control to Save; Space presses it.
        child<QRadioButton>(page, "Theme-Classic")->setFocus();
        QWidget* save = child(page, "SaveSettings");
        // The key goes to whichever widget has the focus at that moment. The limit of 80 ends the
        // walk if Tab goes round without reaching Save, and the comparison after it then fails.
        for (int i = 0; i < 80 && QApplication::focusWidget() != save; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), save);
        QTest::keyClick(save, Qt::Key_Space);
        QTRY_COMPARE(m_nav->snackBarText(), QStringLiteral("Settings saved"));
        QVERIFY(await(SecuritySettingsStore().load()).allowSavedPasswordForSudo);
    }

    void screenshots()
    {
        const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR");
        // The pictures are for looking at and prove nothing by themselves, so they are made only
        // when a folder is named.
        if (dir.isEmpty())
            QSKIP("TARVIK_SCREENSHOT_DIR not set");
        for (const auto& [choice, name] :
             {std::pair{AppThemeChoice::classic, "classic"}, std::pair{AppThemeChoice::crtAmber, "amber"},
              std::pair{AppThemeChoice::crtGreen, "green"}}) {
            setUp();
            // The palette and the application's style are set before the page is built, so its
            // widgets have the theme's colours from their first paint.
            AppColors::activate(choice);
            AppTokens::apply(*qApp);
            SettingsPage* page = openPage();
            // Switching this on reveals the dependent row, so the picture includes it.
            child<SwitchButton>(page, "SavedPasswordSwitch")->click();
            spin(200);
            m_nav->grab().save(dir + QStringLiteral("/settings-%1.png").arg(QLatin1String(name)));
        }
        AppTokens::apply(*qApp);
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"

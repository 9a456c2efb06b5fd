/*
 * Drives a real TerminalPage, hosted in the fixture's navigator, against a fake PTY service that
 * plays the remote side. A test starts with open() or openForOffers(), which build the page and
 * wait until it has asked for a service. It then moves the session on with succeed(), fail(),
 * remoteOutput() or remoteClose(), and acts on the page through keys, clicks and dialogs. Results
 * are read from what the fake service recorded (bytes, sizes, profile) and from the page's labels,
 * dialogs and notices. The page works through coroutines and the event loop, so a state must be
 * waited for before the next step relies on it.
 */
#include "app/app_routes.h"
#include "connections_fixture.h"
#include "core/async/fire_and_forget.h"
#include "core/logging/app_log.h"
#include "core/platform/abstract_platform_service.h"
#include "core/presentation/common_widgets.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "fake_device_authenticator.h"
#include "fake_pty_service.h"
#include "features/logs/data/log_store.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/data/security_settings_store.h"
#include "features/settings/data/terminal_settings_store.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/credential_prompt.h"
#include "features/terminal/presentation/host_key_dialog.h"
#include "features/terminal/presentation/password_insert_sheet.h"
#include "features/terminal/presentation/server_prompts_dialog.h"
#include "features/terminal/presentation/status_pill.h"
#include "features/terminal/presentation/terminal_assistant.h"
#include "features/terminal/presentation/terminal_page.h"
#include "features/terminal/presentation/terminal_search_bar.h"
#include "features/terminal/presentation/terminal_view.h"
#include "features/terminal/presentation/terminal_zoom_preview.h"
#include "fixed_security_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace tarvik;
using namespace tarvik::test;

// QtTest runs the private slots on one object, so the members outlive a single test. Whatever a
// test leaves in them is seen by the next one unless open() or cleanup() resets it. A slot ending
// in _data fills the table for the slot of the same name, which then runs once per row.
class TestTerminalPage : public QObject {
    Q_OBJECT

    std::unique_ptr<ConnectionsFixture> f;
    // Services handed to the page, oldest first; a retry or reconnect appends another. The page's
    // side deletes them, so these are QPointers that turn null instead of dangling.
    QList<QPointer<FakePtyService>> made;
    // Set by open() and valid as long as the fixture's navigator keeps the page; cleanup() does
    // not null it.
    TerminalPage* page = nullptr;
    QWidget* home = nullptr;
    // Two layers: the optional stays empty while the page is still on the navigator, and
    // afterwards holds the QVariant it was left with. It is shared with the coroutine in open(),
    // which may write it after open() has returned.
    std::shared_ptr<std::optional<QVariant>> result;
    // A stand-in assistant: records the docks it made and what they were given.
    TerminalAssistant assistant;
    QList<QPointer<QWidget>> docks;
    // The request of the latest dock. A test calls its insert, run and close callbacks as the real
    // dock would.
    AssistantDockRequest lastRequest;

    // The newest service, that is, the current session's. Null until the page has asked for one,
    // and null again once that service is deleted, so wait for it or keep your own QPointer when a
    // session is about to end.
    FakePtyService* service() const { return made.isEmpty() ? nullptr : made.last().data(); }

    // No password given: a key profile without a passphrase (nothing saved
    // to offer); a password profile always has one (without it nothing
    // would connect before asking).
    // The next open()'s profile goes through these.
    QString jumpHosts;

    // Builds the fixture, lets `setup` register services, wires the page and pushes it. It returns
    // while the session is still connecting; the test decides how that ends. The QTRY_VERIFY at
    // the end returns from open() alone when it fails, so the calling test goes on with no
    // service.
    void open(bool pushed = true, const std::function<void()>& setup = {},
              const QString& password = QStringLiteral("pw"))
    {
        f = std::make_unique<ConnectionsFixture>();
        // Must run after the fixture exists and before the wiring below looks into the service
        // locator. A store registered later would not reach the session through the wiring.
        if (setup)
            setup();
        // Drops the services of an earlier open(), so that the wait at the end can be satisfied
        // only by one made for this page.
        made.clear();
        result = std::make_shared<std::optional<QVariant>>();
        TerminalSessionWiring wiring;
        wiring.hostKeys = f->repo;
        wiring.connections = f->cubit;
        auto& locator = ServiceLocator::instance();
        // The settings stores are optional: if nothing is registered, the wiring keeps its default
        // for that field and the page runs without a stored choice.
        if (locator.isRegistered<TerminalSettingsStore>())
            wiring.terminalSettings = locate<TerminalSettingsStore>();
        if (locator.isRegistered<SecuritySettingsStore>())
            wiring.securitySettings = locate<SecuritySettingsStore>();
        // Called once per connection attempt, so also for Retry and Reconnect. The caller takes
        // the raw pointer over; the list here only watches it.
        wiring.makeService = [this] {
            auto* s = new FakePtyService();
            made << s;
            return s;
        };
        // A page below the terminal, so that leaving has something to return to and topPage() can
        // be compared with it.
        home = new QWidget();
        f->nav->setHome(home);
        ConnectionProfile p;
        p.id = 1;
        p.name = QStringLiteral("box");
        p.host = QStringLiteral("box.example");
        p.port = 2222;
        p.username = QStringLiteral("me");
        p.password = password;
        // Takes the value and empties the member in one step, so jump hosts set by one test do not
        // leak into the next open().
        p.jumpHosts = std::exchange(jumpHosts, QString());
        if (password.isEmpty()) {
            p.authMethod = AuthMethod::privateKey;
            p.privateKeyPath = QStringLiteral("/keys/id");
        }
        // `assistant` is passed as it stands, so a test that wants a chip or a dock fills in its
        // callbacks before calling open().
        page = new TerminalPage(p, terminalSessionServices(wiring), assistant);
        if (pushed)
            startDetached(
                [](Navigator* nav, TerminalPage* pg, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
                    // Resumes when the page leaves the navigator. The lambda captures nothing and
                    // gets its data as parameters, because a coroutine copies parameters into its
                    // frame but not captures: those would die with the temporary lambda at the
                    // first suspension.
                    QVariant v = co_await nav->push(pg);
                    *out = v;
                }(f->nav.get(), page, result));
        // The page asks for its service asynchronously, so the event loop has to turn before one
        // exists.
        QTRY_VERIFY(service());
    }

    // A connected session whose security settings allow saved-password offers.
    void openForOffers(const QString& password, bool allow = true, bool verifyEach = false)
    {
        // The setup lambda captures the two flags by value and registers fixed security settings.
        // `allow` turns the offer on or off, and `verifyEach` asks for a device verification
        // before each insert.
        open(
            true,
            [allow, verifyEach] {
                SecuritySettings s;
                s.allowSavedPasswordForSudo = allow;
                s.biometricEveryInsert = verifyEach;
                ServiceLocator::instance().registerSingleton<SecuritySettingsStore>(
                    std::make_shared<FixedSecuritySettings>(s));
            },
            password);
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // The settings are loaded by a coroutine. Without this wait a prompt sent at once could be
        // judged by the defaults instead of the values under test.
        QTRY_COMPARE(page->securitySettings().allowSavedPasswordForSudo, allow);
    }

    // Null when no offer is open. A sheet that has just been closed can still be found until the
    // event loop has deleted it, so spin before checking that it is gone.
    PasswordInsertSheet* sheet() const { return f->nav->findChild<PasswordInsertSheet*>(); }

    // Waits for the sheet and clicks one of its buttons by object name. A failed check here
    // returns from press() and not from the test. click() does nothing on a disabled button.
    void press(const QString& name)
    {
        QTRY_VERIFY(sheet());
        auto* b = sheet()->findChild<QPushButton*>(name);
        QVERIFY(b);
        b->click();
    }

    // Presses the on-screen keys by name, letting each rebuild happen.
    void pressKeys(const QStringList& names)
    {
        // The key is looked up anew in each round, because a press may rebuild the keyboard and
        // replace its buttons. With "layer", "Alt", "1" the "1" key can be found only after the
        // first press has switched the layer.
        for (const QString& name : names) {
            QPushButton* key = page->osk()->key(name);
            QVERIFY2(key, qPrintable(name));
            key->click();
            QCoreApplication::processEvents();
        }
    }

    // Puts the question to the page's host-key dialog; the answer lands in
    // `out` when the dialog closes.
    static void askHostKey(ConfirmHostKey confirm, HostKeyQuestion q, std::optional<bool>* out)
    {
        // The question and the callback are moved into the coroutine's frame, but `out` is a plain
        // pointer: the caller's variable must live until the dialog has closed. It stays empty
        // while the dialog is open, which is how tests wait for the answer.
        startDetached([](ConfirmHostKey confirm, HostKeyQuestion q, std::optional<bool>* out) -> QCoro::Task<> {
            bool v = co_await confirm(q);
            *out = v;
        }(std::move(confirm), std::move(q), out));
    }

private Q_SLOTS:
    // Runs after each test and each data row, also after a failed one. Dropping the fixture takes
    // the navigator down, and the pushed page with it.
    void cleanup() { f.reset(); }

    // "keys" holds names as osk()->key() knows them at that moment, so they follow the layer and
    // Shift: after Shift the key is "A" and no longer "a". "sent" is the whole output expected for
    // the sequence, latch presses included, which send nothing themselves.
    void oskLatches_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain letter") << QStringList{"q"} << QByteArray("q");
        // Ctrl keeps the low five bits of the letter: 'c' is 0x63, and 0x63 & 0x1f gives 0x03.
        QTest::newRow("Ctrl c") << QStringList{"Ctrl", "c"} << QByteArray("\x03");
        // An unmapped combination sends nothing, yet it still uses up the latches; oskLatches()
        // checks that for this row too.
        QTest::newRow("Ctrl Shift a: A is not mapped") << QStringList{"Ctrl", "\u21E7", "A"} << QByteArray();
        // The expected literal is split in two because a \x escape takes in all the hex digits
        // that follow. "\x1bB" would be read as one escape with the value 0x1bB.
        QTest::newRow("Alt b") << QStringList{"Alt", "b"}
                               << QByteArray("\x1b"
                                             "B");
        QTest::newRow("Alt 1 in symbols") << QStringList{"layer", "Alt", "1"} << QByteArray();
        // Shift+Tab has its own sequence, the back-tab CSI Z, instead of a tab byte.
        QTest::newRow("Shift Tab") << QStringList{"\u21E7", "Tab"} << QByteArray("\x1b[Z");
        QTest::newRow("Shift 1 in symbols sends !") << QStringList{"layer", "\u21E7", "!"} << QByteArray("!");
        // Built with a count because QByteArray("\0") stops at the terminator and would be empty,
        // which would make the row expect no output at all.
        QTest::newRow("Ctrl space") << QStringList{"Ctrl", "space"} << QByteArray(1, '\0');
        QTest::newRow("Alt space") << QStringList{"Alt", "space"} << QByteArray("\x1b ");
        QTest::newRow("Ctrl twice unlatches") << QStringList{"Ctrl", "Ctrl", "c"} << QByteArray("c");
        // Both latches end up in one modifier parameter: 1, plus 2 for Alt, plus 4 for Ctrl, gives
        // the 7 in "3;7~".
        QTest::newRow("Ctrl then Alt, both carried") << QStringList{"Ctrl", "Alt", "Del"} << QByteArray("\x1b[3;7~");
        // The latch covers a single key: the first c goes out as 0x03 and the second as a plain
        // letter. The literal is split for the same reason as in the Alt row, since c is a hex
        // digit.
        QTest::newRow("one-shot") << QStringList{"Ctrl", "c", "c"}
                                  << QByteArray("\x03"
                                                "c");
        // Backspace sends DEL (0x7f) and not 0x08; Enter sends a carriage return without a line
        // feed.
        QTest::newRow("backspace and enter") << QStringList{"\u232B", "enter"} << QByteArray("\x7f\r");
        QTest::newRow("shifted bottom row") << QStringList{"\u21E7", "Z"} << QByteArray("Z");
    }

    void oskLatches()
    {
        QFETCH(QStringList, keys);
        QFETCH(QByteArray, sent);
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // Toggles only if the page started on the system keyboard; an unconditional toggle would
        // switch an already open on-screen keyboard off.
        if (!page->useTerminalOsk())
            await(page->toggleKeyboard());
        QVERIFY(page->osk());
        pressKeys(keys);
        // writtenBytes collects everything since the session started, so this compares the whole
        // sequence and would also catch a stray byte from a latch press.
        QCOMPARE(service()->writtenBytes, sent);
        // Every latch is released after a key went out.
        QCoreApplication::processEvents();
        QVERIFY(!page->osk()->ctrlLatched() && !page->osk()->altLatched() && !page->osk()->shiftLatched());
        QCOMPARE(page->osk()->key(QStringLiteral("Ctrl"))->toolTip(), QStringLiteral("Control (latch)"));
    }

    // Application cursor mode, switched on by the remote with CSI ?1h, changes the arrows from ESC
    // [ to ESC O. The on-screen keys have to follow the emulator's mode at the time of the press.
    void oskArrowsFollowCursorMode()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        await(page->toggleKeyboard());
        pressKeys({QStringLiteral("up")});
        QCOMPARE(service()->writtenBytes, QByteArray("\x1b[A"));
        service()->remoteOutput("\x1b[?1h");
        pressKeys({QStringLiteral("up")});
        // The bytes add up: the first three come from the press before the mode change, the last
        // three from the one after it.
        QCOMPARE(service()->writtenBytes, QByteArray("\x1b[A\x1bOA"));
        // Latched: a layer change keeps the latch; the layer key's label.
        pressKeys({QStringLiteral("Ctrl"), QStringLiteral("layer")});
        QVERIFY(page->osk()->ctrlLatched());
        QCOMPARE(page->osk()->key(QStringLiteral("layer"))->text(), QStringLiteral("ABC"));
        QCOMPARE(page->osk()->key(QStringLiteral("layer"))->toolTip(), QStringLiteral("Letters"));
    }

    // Follows the keyboard choice in both directions: the footer button turns the on-screen
    // keyboard on, its own "keyboard" key turns it off, and both choices must be saved.
    void systemKeyboardKeyStoresTheChoiceAndFocusesTheView()
    {
        // Shared with the store, which the service locator holds, so that the test can read what
        // was saved. Empty means save() has not been called.
        auto stored = std::make_shared<std::optional<TerminalSettings>>();
        open(true, [stored] {
            class Recording : public TerminalSettingsStore {
            public:
                explicit Recording(std::shared_ptr<std::optional<TerminalSettings>> out) : m_out(std::move(out)) {}
                // Returns defaults, so no keyboard choice is stored and the page has to decide on
                // its own at the start.
                QCoro::Task<TerminalSettings> load() override { co_return TerminalSettings{}; }
                // The settings are taken by value, so the coroutine has its own copy in its frame
                // and does not depend on the caller's object.
                QCoro::Task<> save(TerminalSettings s) override
                {
                    *m_out = s;
                    co_return;
                }

            private:
                std::shared_ptr<std::optional<TerminalSettings>> m_out;
            };
            ServiceLocator::instance().registerSingleton<TerminalSettingsStore>(std::make_shared<Recording>(stored));
        });
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // A desktop without a touch screen starts on the system keyboard.
        QVERIFY(!page->useTerminalOsk());
        QVERIFY(!page->osk());
        page->findChild<QToolButton*>(QStringLiteral("KeyboardButton"))->click();
        QTRY_VERIFY(page->osk());
        QTRY_COMPARE(stored->value().terminalKeyboardOn, std::optional<bool>(true));
        // Moves the focus away from the terminal first. Otherwise the last check could pass just
        // because the view had never lost it.
        f->nav->setFocus();
        page->osk()->key(QStringLiteral("keyboard"))->click();
        QTRY_VERIFY(!page->osk());
        QTRY_COMPARE(stored->value().terminalKeyboardOn, std::optional<bool>(false));
        QTRY_VERIFY(page->terminalView()->hasFocus());
    }

    // Makes pictures for a person to look at and compares nothing with them. It is skipped unless
    // the environment names a target directory.
    void oskScreenshots()
    {
        const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TARVIK_SCREENSHOT_DIR not set");
        for (const auto& [choice, name] :
             {std::pair{AppThemeChoice::classic, "classic"}, std::pair{AppThemeChoice::crtAmber, "amber"},
              std::pair{AppThemeChoice::crtGreen, "green"}}) {
            // The palette and the style are application-wide and are set before open(), so the
            // page's widgets are created under the theme being shown.
            AppColors::activate(choice);
            AppTokens::apply(*qApp);
            open();
            f->nav->resize(700, 820);
            service()->succeed();
            QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
            service()->remoteOutput("me@box:~$ ls\r\nDocuments  notes.txt\r\nme@box:~$ ");
            await(page->toggleKeyboard());
            // Leaves Ctrl latched, so the picture also shows the look of a latched key.
            pressKeys({QStringLiteral("Ctrl")});
            spin(200);
            f->nav->grab().save(dir + QStringLiteral("/osk-%1.png").arg(QLatin1String(name)));
            // The assignment in open() would build the next fixture before destroying this one,
            // since its right-hand side is evaluated first. Resetting here keeps two fixtures from
            // existing at once.
            f.reset();
        }
        // The theme outlives the fixture, so the default is put back for the tests that run after
        // this one.
        AppColors::activate(AppThemeChoice::classic);
        AppTokens::apply(*qApp);
    }

    // The footer's shortcuts use Ctrl+Shift so that the plain Ctrl combinations stay free for the
    // shell. Both sides are checked: Ctrl+Shift+K and Ctrl+Shift+Z act on the page and write
    // nothing, while Ctrl+K is sent.
    void footerShortcutsReachTheScreenNotTheShell()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // The terminal view has the focus, which is the hard case: a shortcut it did not let
        // through would be sent as input.
        page->terminalView()->setFocus();
        QTRY_VERIFY(page->terminalView()->hasFocus());
        QVERIFY(page->findChild<QToolButton*>(QStringLiteral("KeyboardButton"))
                    ->toolTip()
                    .endsWith(QStringLiteral("(%1)").arg(
                        TerminalPage::keyboardShortcut().toString(QKeySequence::NativeText))));
        QTest::keyClick(page->terminalView(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(page->osk());
        QTest::keyClick(page->terminalView(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(page->findChild<TerminalZoomPreview*>()->isVisible());
        QVERIFY(service()->writtenBytes.isEmpty());
        // Without Shift it is terminal input.
        QTest::keyClick(page->terminalView(), Qt::Key_K, Qt::ControlModifier);
        // Ctrl+K as terminal input: 0x4b & 0x1f gives 0x0b. As the comparison covers all bytes so
        // far, the two shortcuts before it added nothing.
        QCOMPARE(service()->writtenBytes, QByteArray("\x0b"));
    }

    // An offer needs both the setting and a saved password. The empty password makes open() build
    // a key profile, so that row still connects but has nothing to insert.
    void passwordOffers_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("offered");
        QTest::newRow("setting off") << false << "s3cret" << false;
        QTest::newRow("no saved password") << true << "" << false;
        QTest::newRow("on, with a password") << true << "s3cret" << true;
    }

    void passwordOffers()
    {
        QFETCH(bool, allow);
        QFETCH(QString, password);
        QFETCH(bool, offered);
        openForOffers(password, allow);
        service()->remoteOutput("$ sudo -k; sudo true\r\n[sudo] password for me: ");
        // A fixed wait instead of QTRY, because two rows expect that nothing appears, and that can
        // be checked only after giving a sheet time to open.
        spin(100);
        QCOMPARE(sheet() != nullptr, offered);
        QCOMPARE(page->passwordOfferOpen(), offered);
        // The rest looks into the sheet, which exists only in the row that expects an offer.
        if (!offered)
            return;
        QCOMPARE(sheet()->findChild<QLabel*>(QStringLiteral("PasswordInsertTitle"))->text(),
                 QStringLiteral("Privilege escalation prompt"));
        // The sheet shows the prompt line without its trailing space and without the command line
        // above it.
        QCOMPARE(sheet()->findChild<QLabel*>(QStringLiteral("PromptLine"))->text(),
                 QStringLiteral("[sudo] password for me:"));
        QCOMPARE(sheet()->findChild<QLabel*>(QStringLiteral("Account"))->text(), QStringLiteral("me@box.example:2222"));
        // The prompt names "me", which is also the profile's user, so there is no mismatch to warn
        // about.
        QVERIFY(!sheet()->findChild<QWidget*>(QStringLiteral("MismatchWarning")));
        // A second prompt while the sheet is open opens no second sheet.
        service()->remoteOutput("\r\nPassword: ");
        spin(50);
        // Counts the sheets in the whole navigator; sheet() returns just the first one and would
        // not notice a second.
        QCOMPARE(f->nav->findChildren<PasswordInsertSheet*>().size(), 1);
        press(QStringLiteral("InsertSavedPassword"));
        QTRY_VERIFY(!page->passwordOfferOpen());
        // Exactly the password and one line feed.
        QCOMPARE(service()->written, QStringLiteral("s3cret\n"));
    }

    // An offer belongs to a prompt line. Declining it silences that line even when it is drawn
    // again, and a prompt on a later line counts as a new question. Neither way of declining may
    // write anything.
    void declinedPromptIsNotOfferedAgainUntilANewLine()
    {
        openForOffers(QStringLiteral("s3cret"));
        service()->remoteOutput("[sudo] password for me: ");
        press(QStringLiteral("NotNow"));
        QTRY_VERIFY(!page->passwordOfferOpen());
        // The closed sheet goes with the next turn of the event loop.
        spin(100);
        QVERIFY(!sheet());
        // The same prompt line drawn again: no new offer.
        service()->remoteOutput("\r[sudo] password for me: ");
        // The carriage return went back to column 0 and the same text was drawn over itself, so
        // the cursor is still on the declined line. The wait gives a wrong second offer the chance
        // to show.
        spin(50);
        QVERIFY(!sheet());
        // A wrong password and a fresh prompt line: offered again.
        service()->remoteOutput("\r\nSorry, try again.\r\n[sudo] password for me: ");
        QTRY_VERIFY(sheet());
        // The other way to decline. It closes the sheet like "Not now" and leaves the typing to
        // the user.
        press(QStringLiteral("TypeItMyself"));
        QTRY_VERIFY(!page->passwordOfferOpen());
        // Covers the whole test, both declined offers included, since `written` is not cleared in
        // between.
        QVERIFY(service()->written.isEmpty());
    }

    // A prompt for another account is a reason to warn and not to refuse: the saved password may
    // still be right, so the button stays enabled and the user decides.
    void promptForAnotherUserWarnsButAllowsInsert()
    {
        openForOffers(QStringLiteral("s3cret"));
        service()->remoteOutput("Password for root: ");
        QTRY_VERIFY(sheet());
        auto* warning = sheet()->findChild<QLabel*>(QStringLiteral("MismatchWarning"));
        QVERIFY(warning);
        QCOMPARE(warning->text(),
                 QStringLiteral("This prompt asks for \"root\", not for me. The saved login password "
                                "may not work \u2014 type it yourself if in doubt."));
        QVERIFY(sheet()->findChild<QWidget*>(QStringLiteral("MismatchIcon")));
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            spin(300);
            f->nav->grab().save(dir + QStringLiteral("/password-insert-sheet.png"));
        }
        QVERIFY(sheet()->findChild<QPushButton*>(QStringLiteral("InsertSavedPassword"))->isEnabled());
        // Going back closes the sheet like a refusal, and nothing is sent.
        f->nav->back();
        QTRY_VERIFY(!page->passwordOfferOpen());
        QVERIFY(service()->written.isEmpty());
    }

    // An empty errorCode stands for a successful verification. "snack" is the notice expected
    // afterwards: a user who cancelled knows why nothing happened and is told nothing, while a
    // lockout has to be explained.
    void verificationBeforeEachInsert_data()
    {
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("snack");
        QTest::newRow("cancelled: nothing sent, nothing said") << "UserCanceled"
                                                               << ""
                                                               << "";
        QTest::newRow("locked out: nothing sent, the reason shown")
            << "LockedOut"
            << ""
            << "Too many failed attempts. Try again in 30 seconds.";
        QTest::newRow("verified: sent") << ""
                                        << "s3cret\n"
                                        << "";
    }

    void verificationBeforeEachInsert()
    {
        QFETCH(QString, errorCode);
        QFETCH(QString, written);
        QFETCH(QString, snack);
        auto device = std::make_shared<ScriptedAuthenticator>();
        // Scripts one answer for the one verification expected. A failure gets a message only in
        // the row that expects it to be shown.
        if (errorCode.isEmpty())
            device->steps = {answer(true)};
        else
            device->steps = {snack.isEmpty() ? failure(errorCode) : failure(errorCode, snack)};
        openForOffers(QStringLiteral("s3cret"), true, true);
        // Registered after openForOffers(), because the controller needs the SecuritySettingsStore
        // that its setup puts into the locator. The page already exists by now, so it has to find
        // the controller when the insert happens.
        ServiceLocator::instance().registerSingleton<AppLockController>(
            std::make_shared<AppLockController>(nullptr, locate<SecuritySettingsStore>(), device));
        service()->remoteOutput("[sudo] password for me: ");
        QTRY_VERIFY(sheet());
        // The sheet announces the verification before the button is pressed.
        QVERIFY(sheet()->findChild<QWidget*>(QStringLiteral("VerifyNotice")));
        press(QStringLiteral("InsertSavedPassword"));
        QTRY_VERIFY(!page->passwordOfferOpen());
        // Exactly one verification was asked for, with the reason text shown to the user. A second
        // request would make the list longer.
        QCOMPARE(device->reasons, QStringList{"Send your saved password"});
        QCOMPARE(service()->written, written);
        QCOMPARE(f->nav->snackBarText(), snack);
    }

    // Follows one session from connecting to typing: the first size, a size change before the
    // connection is up, output cut in the middle of a character, input, and the lower limit on
    // sizes.
    void connectsAndFeedsInOrder()
    {
        open();
        QCOMPARE(page->connectionState(), PtyConnectionState::connecting);
        QCOMPARE(page->findChild<StatusPill*>()->text(), QStringLiteral("Connecting"));
        // auto mode: the laid-out emulator's size raised to the minimums.
        QCOMPARE(
            service()->connectSize,
            (QList<int>{std::max(80, page->emulator()->columns()), std::max(24, page->emulator()->visibleRows())}));
        // A size change while connecting reaches the PTY once it is open.
        page->emulator()->resize(130, 50);
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // The change to 130 × 50 came before there was a PTY to tell. It must be sent on
        // connecting, or the remote would keep the size from the connect call.
        QCOMPARE(service()->resizes.last(), (QList<int>{130, 50}));
        QCOMPARE(page->findChild<StatusPill*>()->text(), QStringLiteral("Connected"));
        // A chunk ending inside a character writes nothing until the rest comes.
        service()->remoteOutput("\x1b[32mok\x1b[0m \xE2\x82");
        // The euro sign is E2 82 AC in UTF-8 and only its first two bytes have arrived, so they
        // are held back. The colour sequences are missing from the text too: recentOutput() gives
        // plain text.
        QCOMPARE(page->context().recentOutput(), QStringLiteral("ok "));
        service()->remoteOutput("\xAC\r\n");
        // The held bytes and AC now form one character, and the CR LF pair shows up as a single
        // newline.
        QCOMPARE(page->context().recentOutput(), QStringLiteral("ok \u20AC\n"));
        // Line numbers start at the oldest scrollback line, so scrollbackSize() is the number of
        // the first row on the screen.
        QCOMPARE(page->emulator()->lineText(page->emulator()->scrollbackSize()), QStringLiteral("ok \u20AC"));
        // Typing reaches the session through the emulator.
        QTest::keyClicks(page->terminalView(), QStringLiteral("ls"));
        QCOMPARE(service()->written, QStringLiteral("ls"));
        // The resize rule keeps the minimums.
        page->emulator()->resize(60, 20);
        // 60 × 20 is below both minimums, so the PTY is told 80 × 24.
        QCOMPARE(service()->resizes.last(), (QList<int>{80, 24}));
    }

    // The remote sets the title with OSC 0, ended by a BEL. The title is also used in the closing
    // notice, so the user can tell which program's session has ended.
    void titlesAndRemoteClose()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        service()->remoteOutput("\x1b]0;vim notes\x07");
        QCOMPARE(page->remoteTitle(), QStringLiteral("vim notes"));
        service()->remoteOutput("\x1b]0;\x07");
        // An empty title does not clear the last one, so the label keeps something to show.
        QCOMPARE(page->remoteTitle(), QStringLiteral("vim notes"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("TerminalRemoteTitle"))->text(), QStringLiteral("vim notes"));
        service()->remoteClose();
        QCOMPARE(page->connectionState(), PtyConnectionState::closed);
        // A close by the remote without a reason is a normal end: a notice, but no error panel.
        QVERIFY(!page->isErrorPanelShown());
        QCOMPARE(f->nav->snackBarText(), QStringLiteral("Connection closed (vim notes)."));
    }

    void failureShowsTheErrorAndRetryKeepsTheScreen()
    {
        open();
        // Puts a line on the screen before the failure, so that the test can tell later whether
        // Retry kept it.
        service()->remoteOutput("old line\r\n");
        service()->fail(QStringLiteral("Authentication failed. Check the username and password or key."));
        QTRY_VERIFY(page->isErrorPanelShown());
        QCOMPARE(
            page->errorText(),
            std::optional<QString>(QStringLiteral("Authentication failed. Check the username and password or key.")));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("TerminalError"))->text(), *page->errorText());
        QCOMPARE(page->connectionState(), PtyConnectionState::failed);
        // Kept just to compare addresses with the next service; it is not used through this
        // pointer.
        FakePtyService* first = service();
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("RetryButton")), Qt::LeftButton);
        QTRY_COMPARE(made.size(), 2);
        QVERIFY(service() != first);
        // Two records behave differently on Retry. recentOutput() starts empty for the new
        // session, while the emulator below keeps its lines, so the user still sees what went
        // before.
        QVERIFY(page->context().recentOutput().isEmpty());
        QCOMPARE(page->emulator()->lineText(0), QStringLiteral("old line"));
        QVERIFY(!page->isErrorPanelShown());
        QCOMPARE(page->connectionState(), PtyConnectionState::connecting);
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
    }

    // Both ways out must end the same: the session closed, the page gone and the result true.
    void leavingEndsTheSessionWithTrue_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << "button";
        QTest::newRow("back") << "back";
    }
    void leavingEndsTheSessionWithTrue()
    {
        QFETCH(QString, how);
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        QPointer<FakePtyService> s = service();
        // The count is shared, so it can still be read after the service that owns it has been
        // deleted.
        const std::shared_ptr<int> closes = s->closeCount;
        if (how == QLatin1String("back"))
            QVERIFY(f->nav->back());
        else
            QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("Disconnect")), Qt::LeftButton);
        // Set once the page has left the navigator; the coroutine in open() then copies the value
        // here.
        QTRY_VERIFY(result->has_value());
        QCOMPARE((*result)->toBool(), true);
        QCOMPARE(f->nav->topPage(), home);
        // The session was closed exactly once, and the service is released.
        QCOMPARE(*closes, 1);
        // Deletion may come a turn of the event loop after the close, hence the wait.
        QTRY_VERIFY(!s);
        // A teardown never says "Connection closed".
        QCOMPARE(f->nav->snackBarText(), QString());
    }

    // A key is stored only for "trust" with the box ticked. Refusing and going back store nothing
    // although "remember" is on in those rows.
    void hostKeyDialog_data()
    {
        QTest::addColumn<bool>("mismatch");
        QTest::addColumn<QString>("answer"); // trust, refuse, back
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("stored");
        QTest::newRow("unknown, trust, remember") << false << "trust" << true << true;
        QTest::newRow("unknown, trust, forget") << false << "trust" << false << false;
        QTest::newRow("unknown, reject") << false << "refuse" << true << false;
        QTest::newRow("unknown, back") << false << "back" << true << false;
        QTest::newRow("changed, trust new key") << true << "trust" << true << true;
        QTest::newRow("changed, disconnect") << true << "refuse" << true << false;
    }
    void hostKeyDialog()
    {
        QFETCH(bool, mismatch);
        QFETCH(QString, answer);
        QFETCH(bool, remember);
        QFETCH(bool, stored);
        open();
        const QString fp = QStringLiteral("ssh-ed25519 MD5:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
        // The question carries the address, the fingerprint offered, the fingerprint known so far
        // (none for a new host), whether the two differ, and the SHA-256 form. The changed rows
        // fill in the known fingerprint and the flag together.
        HostKeyQuestion q{QStringLiteral("box.example:2222"), fp,
                          mismatch ? std::optional<QString>(QStringLiteral("ssh-ed25519 MD5:ff")) : std::nullopt,
                          mismatch, QStringLiteral("SHA256:abc")};
        std::optional<bool> trusted;
        askHostKey(service()->confirm, q, &trusted);
        QTRY_VERIFY(f->nav->findChild<HostKeyDialog*>());
        auto* dialog = f->nav->findChild<HostKeyDialog*>();
        // The object name tells the two kinds of dialog apart. The buttons differ as well: for a
        // changed key the refusing one is marked as recommended.
        QCOMPARE(dialog->objectName(),
                 mismatch ? QStringLiteral("HostKeyChangedDialog") : QStringLiteral("UnknownHostKeyDialog"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("HostKeyFingerprint"))->text(), fp);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("HostKeySha256"))->text(), QStringLiteral("SHA256:abc"));
        QCOMPARE(dialog->trustButton()->text(),
                 mismatch ? QStringLiteral("Trust New Key") : QStringLiteral("Trust and connect"));
        QCOMPARE(dialog->refuseButton()->text(),
                 mismatch ? QStringLiteral("Disconnect (Recommended)") : QStringLiteral("Reject"));
        // A click outside does not dismiss it.
        QTest::mouseClick(f->nav->findChild<ModalBarrier*>(), Qt::LeftButton, {}, QPoint(2, 2));
        // Gives a dismissal time to take effect before checking that the dialog is still there.
        spin(20);
        QVERIFY(f->nav->findChild<HostKeyDialog*>());
        // The box starts ticked, so it is touched only in the row that must not remember.
        if (!remember)
            dialog->rememberBox()->setChecked(false);
        if (answer == QLatin1String("trust"))
            QTest::mouseClick(dialog->trustButton(), Qt::LeftButton);
        else if (answer == QLatin1String("refuse"))
            QTest::mouseClick(dialog->refuseButton(), Qt::LeftButton);
        else
            QVERIFY(f->nav->back());
        QTRY_VERIFY(trusted.has_value());
        // Going back counts as a refusal: the callback still finishes, with false, so the
        // connection attempt is not left waiting.
        QCOMPARE(*trusted, answer == QLatin1String("trust"));
        // Keys are stored under host and port together, so the same host on another port is a
        // separate entry.
        QCOMPARE(f->repo->hostKeys.contains(q.hostPort), stored);
        if (stored)
            QCOMPARE(f->repo->hostKeys.value(q.hostPort), fp);
        QVERIFY(page->isVisible()); // back closed only the dialog
    }

    // What OpenSSH's known_hosts says is part of the question: a key it
    // trusts is said so; another key it knows is named as OpenSSH's record.
    void hostKeyDialogSaysWhatOpenSshKnows()
    {
        open();
        // Both cases run on one page: first a key OpenSSH already trusts, with no other key known,
        // then a key that differs from its record.
        for (bool trustedByOpenSsh : {true, false}) {
            HostKeyQuestion q{QStringLiteral("box.example:22"), QStringLiteral("ssh-ed25519 MD5:00:11"),
                              trustedByOpenSsh ? std::nullopt : std::optional<QString>(QStringLiteral("ssh-ed25519 MD5:ff")),
                              !trustedByOpenSsh, QStringLiteral("SHA256:abc")};
            q.openSshTrusted = trustedByOpenSsh;
            q.openSshNote = trustedByOpenSsh
                ? QStringLiteral("Already trusted by OpenSSH (/home/me/.ssh/known_hosts, line 3).")
                : QStringLiteral("OpenSSH knows another key for this host (/home/me/.ssh/known_hosts, line 3).");
            std::optional<bool> trusted;
            askHostKey(service()->confirm, q, &trusted);
            QTRY_VERIFY(f->nav->findChild<HostKeyDialog*>());
            auto* dialog = f->nav->findChild<HostKeyDialog*>();
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("HostKeyOpenSsh"))->text(), q.openSshNote);
            // The heading is looked for by its text among all the dialog's labels. It must appear
            // just when the known fingerprint comes from OpenSSH.
            bool namesOpenSshRecord = false;
            for (auto* l : dialog->findChildren<QLabel*>())
                namesOpenSshRecord |= l->text() == QStringLiteral("Fingerprint OpenSSH has recorded:");
            QCOMPARE(namesOpenSshRecord, !trustedByOpenSsh);
            if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty())
                f->nav->grab().save(dir + (trustedByOpenSsh ? QStringLiteral("/hostkey-openssh-trusted.png")
                                                            : QStringLiteral("/hostkey-openssh-differs.png")));
            QTest::mouseClick(dialog->refuseButton(), Qt::LeftButton);
            QTRY_VERIFY(trusted.has_value());
            // The old dialog must be gone before the next round, or findChild() could return it in
            // place of the new one.
            QTRY_VERIFY(!f->nav->findChild<HostKeyDialog*>());
        }
    }

    // A server's questions: its texts shown plain (no escape sequences, no
    // direction overrides), each answer hidden unless the server allows it
    // to show, Enter moving to the next question and answering from the
    // last; Escape cancels and the focus goes back to the terminal.
    void serverQuestionsAreShownPlainAndAnsweredInOrder()
    {
        open();
        // The page has to give its service this callback, or a server asking questions would have
        // nobody to answer them.
        QVERIFY(service()->answerPrompts);
        ServerPrompts q;
        q.server = QStringLiteral("ops@box.example");
        // Just the ESC byte is dropped, which leaves "[31m" as harmless visible text: the expected
        // name is "Two-factor[31m check".
        q.name = QStringLiteral("Two-factor\x1b[31m check");
        // U+202E would turn the direction of the text after it, so that "txt.exe" would read
        // backwards. It is removed, while the line break stays.
        q.instruction = QStringLiteral("Open your app.\u202Etxt.exe\nThen type the code.");
        // The flag says whether the answer may be shown while typing: false gives a hidden field,
        // true a plain one.
        q.prompts = {{QStringLiteral("Code: "), false}, {QStringLiteral("Device name\x07: "), true}};
        // The same questions are asked twice, first answered and then cancelled.
        for (const bool cancel : {false, true}) {
            // The outer optional says whether the callback has finished, the inner one whether the
            // user answered or cancelled. A single optional could not tell "cancelled" from "still
            // open".
            auto answers = std::make_shared<std::optional<std::optional<QStringList>>>();
            startDetached([](AnswerPrompts ask, ServerPrompts q, decltype(answers) out) -> QCoro::Task<> {
                *out = co_await ask(q);
            }(service()->answerPrompts, q, answers));
            QTRY_VERIFY(f->nav->findChild<ServerPromptsDialog*>());
            auto* dialog = f->nav->findChild<ServerPromptsDialog*>();
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("ServerPromptsName"))->text(),
                     QStringLiteral("Two-factor[31m check"));
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("ServerPromptsInstruction"))->text(),
                     QStringLiteral("Open your app.txt.exe\nThen type the code."));
            QStringList prompts;
            for (auto* l : dialog->findChildren<QLabel*>(QStringLiteral("ServerPromptText"))) {
                prompts << l->text();
                // Plain text format keeps a server from using markup: a tag in its text shows up
                // as characters.
                QCOMPARE(l->textFormat(), Qt::PlainText);
            }
            QCOMPARE(prompts, (QStringList{QStringLiteral("Code: "), QStringLiteral("Device name: ")}));
            QCOMPARE(dialog->inputs()[0]->echoMode(), QLineEdit::Password);
            QCOMPARE(dialog->inputs()[1]->echoMode(), QLineEdit::Normal);
            QTRY_COMPARE(QApplication::focusWidget(), dialog->inputs()[0]);
            if (cancel) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                QTRY_VERIFY(answers->has_value());
                // Finished, but without answers: that is how a cancel is reported, and it differs
                // from a list of empty strings.
                QVERIFY(!answers->value().has_value());
                QTRY_VERIFY(!f->nav->findChild<ServerPromptsDialog*>());
                // The cast gives both sides the type QWidget*, which QCOMPARE needs. The focus
                // returns after the dialog has gone, hence the wait.
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->terminalView()));
                continue;
            }
            QTest::keyClicks(dialog->inputs()[0], QStringLiteral("123456"));
            QTest::keyClick(dialog->inputs()[0], Qt::Key_Return);
            // Return in the first field moved on and did not send the answers, although the second
            // one was still empty.
            QTRY_COMPARE(QApplication::focusWidget(), dialog->inputs()[1]);
            QTest::keyClicks(dialog->inputs()[1], QStringLiteral("laptop"));
            QTest::keyClick(dialog->inputs()[1], Qt::Key_Return);
            QTRY_VERIFY(answers->has_value());
            QCOMPARE(answers->value(), (QStringList{QStringLiteral("123456"), QStringLiteral("laptop")}));
            QTRY_VERIFY(!f->nav->findChild<ServerPromptsDialog*>());
        }
    }

    // The fixed 80 × 60 mode: the emulator and the PTY agree from the first
    // size on, and a font change (zoom) or a window resize that keeps the
    // grid sends nothing; a real change in fit mode sends exactly one.
    void emulatorAndPtyAgreeOnEverySize()
    {
        // A store that loads the fixed-grid mode and is otherwise default. It is registered
        // through open()'s setup so that the mode is known from the start.
        struct Pc43Store : TerminalSettingsStore {
            QCoro::Task<TerminalSettings> load() override
            {
                TerminalSettings s;
                s.screenMode = TerminalScreenMode::pc43;
                co_return s;
            }
        };
        open(true, [] {
            ServiceLocator::instance().registerSingleton<TerminalSettingsStore>(std::make_shared<Pc43Store>());
        });
        QTRY_COMPARE(page->emulator()->columns(), 80);
        QTRY_COMPARE(page->emulator()->visibleRows(), 60);
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // A snapshot, not a reference: the last line of the test compares the service's list with
        // it to show that nothing was added.
        const QList<QList<int>> sent = service()->resizes;
        // Either the size at connecting was already right and nothing followed, or the last
        // correction was 80 × 60.
        QVERIFY(sent.isEmpty() || sent.last() == (QList<int>{80, 60}));
        // Different shapes and an odd size. In this mode the window may change the font but not
        // the grid.
        for (const QSize& size : {QSize(700, 500), QSize(1200, 900), QSize(901, 655)}) {
            f->nav->resize(size);
            spin(30);
            QCOMPARE(page->emulator()->columns(), 80);
            QCOMPARE(page->emulator()->visibleRows(), 60);
        }
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("Zoom terminal")), Qt::LeftButton);
        spin(30);
        QCOMPARE(page->emulator()->visibleRows(), 60);
        QCOMPARE(service()->resizes, sent);
    }

    void fitModeSendsOneResizePerChange()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        f->nav->resize(1400, 1000);
        spin(30);
        // Drops the sizes sent while connecting and by the window resize, so that only those
        // caused by the zoom are counted.
        service()->resizes.clear();
        // Zoom changes the font and the grid together: one new size, the
        // final one, matching the emulator.
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("Zoom terminal")), Qt::LeftButton);
        spin(30);
        // Applying the font and the grid one after the other would send an intermediate size, and
        // the remote program would redraw twice.
        QCOMPARE(service()->resizes.size(), 1);
        QCOMPARE(
            service()->resizes.last(),
            (QList<int>{std::max(80, page->emulator()->columns()), std::max(24, page->emulator()->visibleRows())}));
        service()->resizes.clear();
        // The window already has this size, so there is nothing to tell the PTY.
        f->nav->resize(1400, 1000);
        spin(30);
        QVERIFY(service()->resizes.isEmpty());
    }

    // Ctrl+= / Ctrl+- / Ctrl+0 change this session's text size: the view's
    // font, one PTY size per change, none of the keys typed into the shell.
    void fontSizeKeysChangeTheSessionOnly()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        f->nav->resize(1400, 1000);
        spin(30);
        TerminalView* view = page->terminalView();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // Starting values. Both must be back at the end, after as many steps down as up and after
        // the reset.
        const double base = view->fontSize();
        const int columns = page->emulator()->columns();
        service()->resizes.clear();
        QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
        spin(30);
        QCOMPARE(view->fontSize(), base + 1);
        // A larger font leaves room for fewer columns in the same window, so the PTY gets one new
        // size.
        QCOMPARE(service()->resizes.size(), 1);
        QVERIFY(page->emulator()->columns() < columns);
        // The plus with Shift held, as it is typed on layouts where + shares a key with =. It must
        // enlarge just like Ctrl+=.
        QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        spin(30);
        QCOMPARE(view->fontSize(), base);
        // One size from the first step and three from these keys: up to base + 2, then down twice
        // to base. They are sent one by one and not merged.
        QCOMPARE(service()->resizes.size(), 4);
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        // From base - 1 the reset goes back to the base size directly.
        QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
        spin(30);
        QCOMPARE(view->fontSize(), base);
        QCOMPARE(page->emulator()->columns(), columns);
        QVERIFY(service()->writtenBytes.isEmpty());
        // The stored setting is untouched, so the change ends with this session.
        QCOMPARE(page->session()->terminalSettings().fontSize, TerminalSettings{}.fontSize);
    }

    // The right-click menu, inside the window, through the real view: its
    // actions reach the view and the emulator; while a program has the
    // mouse a right click is the program's and Shift+right click the menu's.
    void contextMenuActions()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        auto clipboard = fakeClipboard();
        TerminalView* view = page->terminalView();
        // More lines than the screen shows, so that "Clear scrollback" has something to clear.
        for (int i = 0; i < 60; ++i)
            service()->remoteOutput("line " + QByteArray::number(i) + "\r\n");
        service()->remoteOutput("$ ");
        // Opens the menu with a right click, finds the entry by its accessible name, clicks it and
        // waits until the menu is gone. Without that last wait the next call could find the old
        // menu. A failed check in here returns from the lambda and not from the test.
        auto choose = [&](const QString& label, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::mouseClick(view, Qt::RightButton, modifiers, QPoint(20, 20));
            QTRY_VERIFY(f->nav->topModalContent()
                        && f->nav->topModalContent()->objectName() == QLatin1String("InWindowMenu"));
            QPushButton* entry = nullptr;
            for (auto* b : f->nav->topModalContent()->findChildren<QPushButton*>())
                if (b->accessibleName() == label)
                    entry = b;
            QVERIFY2(entry, qPrintable(label));
            QVERIFY(entry->isEnabled());
            if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty())
                f->nav->grab().save(dir + QStringLiteral("/terminal-context-menu.png"));
            QTest::mouseClick(entry, Qt::LeftButton);
            QTRY_COMPARE(f->nav->modalCount(), 0);
        };
        choose(QStringLiteral("Select all"));
        QTRY_VERIFY(view->hasSelection());
        choose(QStringLiteral("Copy"));
        QTRY_VERIFY(clipboard->lastText.startsWith(QStringLiteral("line 0\nline 1\n")));
        // Changes the fake clipboard directly, so that the paste is recognisable and cannot be
        // mistaken for the text just copied.
        clipboard->lastText = QStringLiteral("echo pasted");
        choose(QStringLiteral("Paste"));
        QTRY_VERIFY(service()->writtenBytes.contains("echo pasted"));
        // The condition for the next step: clearing an empty scrollback would prove nothing.
        QVERIFY(page->emulator()->scrollbackSize() > 0);
        choose(QStringLiteral("Clear scrollback"));
        QTRY_COMPARE(page->emulator()->scrollbackSize(), 0);
        choose(QStringLiteral("Reset terminal"));
        QTRY_COMPARE(page->emulator()->recentText(1000), QString());
        // A program that asked for the mouse gets the right click.
        service()->remoteOutput("\x1b[?1000h");
        // Leaves just the mouse report in the record for the next check.
        service()->writtenBytes.clear();
        QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
        // ESC [ M begins a legacy mouse report, so the click went to the program and no menu
        // opened.
        QTRY_VERIFY(service()->writtenBytes.startsWith("\x1b[M"));
        QCOMPARE(f->nav->modalCount(), 0);
        // Removes any old selection, so that the final check can pass only through the menu opened
        // with Shift.
        view->clearSelection();
        choose(QStringLiteral("Select all"), Qt::ShiftModifier);
        QTRY_VERIFY(view->hasSelection());
    }

    // Ctrl+Shift+F searches the scrollback: "n of m", Enter steps back and
    // the view follows, output arriving meanwhile keeps the search on the
    // same match, a bad expression says why, Escape closes and gives the
    // terminal its focus back.
    void searchTheScrollback()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        TerminalView* view = page->terminalView();
        // A full scrollback: later output drops its oldest lines.
        page->emulator()->setScrollbackLimit(295);
        for (int i = 0; i < 300; ++i)
            service()->remoteOutput((i % 100 == 27 ? "needle " : "hay ") + QByteArray::number(i) + "\r\n");
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        TerminalSearchBar* bar = page->searchBar();
        // The bar exists from the start and is just hidden. Its field must have the focus before
        // typing, or the keys would go elsewhere.
        QTRY_VERIFY(bar->isVisible() && bar->field()->hasFocus());
        QVERIFY(service()->writtenBytes.isEmpty());
        QTest::keyClicks(bar->field(), QStringLiteral("NEEDLE"));
        // The search ignores case here, and it starts at the newest match, the one nearest the
        // prompt: 3 of 3 is "needle 227".
        QCOMPARE(bar->statusText(), QStringLiteral("3 of 3"));
        QCOMPARE(view->searchMatches().size(), 3);
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(bar->statusText(), QStringLiteral("2 of 3"));
        // "needle 127" is far above the screen: the view scrolled to it.
        QVERIFY(view->scrollOffset() > 0);
        // Matches are in order from the oldest and counted from 0, so "2 of 3" is index 1.
        const TerminalMatch shown = view->searchMatches().at(1);
        QCOMPARE(page->emulator()->lineText(shown.startLine), QStringLiteral("needle 127"));
        // More output, lines leaving the scrollback: the same match stays
        // current.
        for (int i = 0; i < 50; ++i)
            service()->remoteOutput("more\r\n");
        // Line numbers count from the oldest line still kept, so each dropped line shifts them.
        // That is why the next check compares the text of the current match and not its number.
        QCOMPARE(page->emulator()->scrollbackSize(), 295);
        QTRY_COMPARE(page->emulator()->lineText(view->searchMatches().at(bar->currentIndex()).startLine),
                     QStringLiteral("needle 127"));
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty())
            f->nav->grab().save(dir + QStringLiteral("/terminal-search.png"));
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
        // Shift+Enter steps the other way, towards newer lines: from 2 back to 3.
        QCOMPARE(bar->statusText(), QStringLiteral("3 of 3"));
        bar->findChild<QToolButton*>(QStringLiteral("SearchRegex"))->click();
        // As an expression this leaves out "needle 27", so two matches remain, and a new search
        // starts at the newest again.
        bar->field()->setText(QStringLiteral("needle (1|2)27"));
        QCOMPARE(bar->statusText(), QStringLiteral("2 of 2"));
        // The open bracket is never closed. The status line reports this instead of a count.
        bar->field()->setText(QStringLiteral("needle ("));
        QVERIFY(bar->statusText().startsWith(QStringLiteral("Not a valid expression: ")));
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        // Closing the bar also removes the highlighted matches from the view.
        QVERIFY(view->searchMatches().isEmpty());
        QTRY_VERIFY(view->hasFocus());
        // Nothing typed into the search field, nor the keys that opened and closed it, reached the
        // shell.
        QVERIFY(service()->writtenBytes.isEmpty());
    }

    // The bell flashes the screen for a moment (the default), once for a
    // burst of bells.
    void bellFlashes()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        TerminalView* view = page->terminalView();
        QVERIFY(!view->isFlashing());
        // Three bells in one chunk must not start three flashes one after another.
        service()->remoteOutput("\x07\x07\x07");
        // Checked without a turn of the event loop, so the flash has to start while the output is
        // being processed; it ends later by itself.
        QVERIFY(view->isFlashing());
        QTRY_VERIFY(!view->isFlashing());
    }

    // Legacy mouse reports carry raw coordinate bytes above 127; they reach
    // the session unchanged.
    void legacyMouseReportsKeepTheirBytes()
    {
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // Wide enough for a column whose byte is above 127 (reports clamp
        // to the grid).
        f->nav->resize(1600, 800);
        // A legacy report encodes a column as 32 + column + 1. The byte passes 127 from column 95
        // on, so a grid of more than 100 columns is wide enough.
        QTRY_VERIFY(page->emulator()->columns() > 100);
        // The last column is the limit: with 101 columns this is 100 and the byte is 133; with
        // more than 120 columns it is 120 and the byte is 153.
        const int col = std::min(120, page->emulator()->columns() - 1);
        service()->remoteOutput("\x1b[?1000h");
        service()->writtenBytes.clear();
        // Press, move, release. The release is reported at the place of the last move, which is
        // row 10 and the wide column.
        page->emulator()->mouseButton(1, true, false, false, false);
        page->emulator()->mouseMove(10, col, false, false, false);
        page->emulator()->mouseButton(1, false, false, false, false);
        const QByteArray bytes = service()->writtenBytes;
        // '#' is 35, that is 32 + 3, the legacy code for a release. Row 10 becomes 32 + 11. The
        // column byte must stay a single byte: sent as UTF-8 text, 153 would turn into the two
        // bytes C2 99. The hex dump makes a failure readable.
        QVERIFY2(bytes.contains(QByteArray("\x1b[M#") + char(32 + col + 1) + char(32 + 11)), bytes.toHex().constData());
    }

    // A trusted key that cannot be stored: the user is told and the log
    // records it; the session goes on for this time only.
    void failedHostKeySaveIsShownAndLogged()
    {
        open();
        // The log is created and installed after open(), because it needs the platform service
        // from the locator. Later entries then land where the test can read them.
        auto log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(log);
        installAppLog(log);
        // From here on the repository refuses writes, as a locked database would.
        f->repo->failWrite = true;
        HostKeyQuestion q{QStringLiteral("box.example:2222"), QStringLiteral("ssh-ed25519 MD5:00:11"), std::nullopt,
                          false, QStringLiteral("SHA256:abc")};
        std::optional<bool> trusted;
        askHostKey(service()->confirm, q, &trusted);
        QTRY_VERIFY(f->nav->findChild<HostKeyDialog*>());
        QTest::mouseClick(f->nav->findChild<HostKeyDialog*>()->trustButton(), Qt::LeftButton);
        QTRY_VERIFY(trusted.has_value());
        // Storing and trusting are separate: the user said yes, so the connection may go on
        // although the key will be asked about again next time.
        QVERIFY(*trusted);
        QVERIFY(f->nav->snackBarText().contains(QStringLiteral("could not be saved")));
        QVERIFY(f->nav->snackBarText().contains(QStringLiteral("database is locked")));
        QVERIFY(!f->repo->hostKeys.contains(q.hostPort));
        const LogEntry entry = log->entries().last();
        QCOMPARE(entry.tag, QStringLiteral("SECURITY"));
        QVERIFY(entry.message.contains(QStringLiteral("box.example:2222")));
        // `details` is optional; an entry without any becomes an empty string, so the check fails
        // instead of reading a missing value.
        QVERIFY(entry.details.value_or(QString()).contains(q.fingerprint));
    }

    // A lost connection is not a normal end: the pill, the notice and the
    // log say so, Reconnect is offered, the cursor looks inactive, and
    // typing into the ended session gives a sign instead of vanishing.
    void lostConnectionIsToldApartFromAnExit_data()
    {
        QTest::addColumn<QString>("lost");
        QTest::newRow("exit") << QString();
        QTest::newRow("lost") << QStringLiteral("Socket error: disconnected");
    }

    void lostConnectionIsToldApartFromAnExit()
    {
        QFETCH(QString, lost);
        open();
        auto log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(log);
        installAppLog(log);
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // The button is there from the start and hidden, so the same pointer serves for the checks
        // before and after the end of the session.
        auto* reconnect = page->findChild<QPushButton*>(QStringLiteral("ReconnectButton"));
        QVERIFY(!reconnect->isVisible());
        QVERIFY(page->terminalView()->sessionActive());
        // No reason means the remote ended the session normally; a text means the connection
        // broke.
        service()->remoteClose(lost.isEmpty() ? std::nullopt : std::optional<QString>(lost));
        QCOMPARE(page->connectionState(), PtyConnectionState::closed);
        auto* pill = page->findChild<StatusPill*>();
        QVERIFY(reconnect->isVisible());
        QVERIFY(!page->terminalView()->sessionActive());
        if (lost.isEmpty()) {
            QCOMPARE(pill->text(), QStringLiteral("Closed"));
            QCOMPARE(f->nav->snackBarText(), QStringLiteral("Connection closed."));
        } else {
            QCOMPARE(pill->text(), QStringLiteral("Connection lost"));
            QCOMPARE(f->nav->snackBarText(), QStringLiteral("Connection lost: Socket error: disconnected."));
            const LogEntry e = log->entries().last();
            QCOMPARE(e.tag, QStringLiteral("SSH"));
            QCOMPARE(e.message, QStringLiteral("SSH connection to box.example:2222 lost: Socket error: disconnected"));
        }
        // Removes the closing notice, so that the next check sees a new one raised by the typing.
        f->nav->hideSnackBar();
        QTest::keyClicks(page->terminalView(), QStringLiteral("ls"));
        QCOMPARE(f->nav->snackBarText(), QStringLiteral("The session has ended: what you type is not sent."));
        // The keys were not sent to the ended service, nor kept for later.
        QCOMPARE(service()->written, QString());
        // Reconnect opens a new session on the same screen.
        const int before = made.size();
        QTest::mouseClick(reconnect, Qt::LeftButton);
        QTRY_COMPARE(made.size(), before + 1);
        QCOMPARE(page->connectionState(), PtyConnectionState::connecting);
        QVERIFY(!reconnect->isVisible());
    }

    // Trust decisions leave a record with the fingerprints.
    void hostKeyDecisionsAreLogged()
    {
        open();
        auto log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(log);
        installAppLog(log);
        // A changed key: the old and the new fingerprint are both given, since the log entry has
        // to name both.
        HostKeyQuestion q{QStringLiteral("box.example:2222"), QStringLiteral("ssh-ed25519 MD5:new"),
                          QStringLiteral("ssh-ed25519 MD5:old"), true, QStringLiteral("SHA256:xyz")};
        std::optional<bool> trusted;
        askHostKey(service()->confirm, q, &trusted);
        QTRY_VERIFY(f->nav->findChild<HostKeyDialog*>());
        QTest::mouseClick(f->nav->findChild<HostKeyDialog*>()->trustButton(), Qt::LeftButton);
        QTRY_VERIFY(trusted.has_value());
        // Read after the answer has arrived, as the entry belongs to the decision and not to the
        // question.
        const LogEntry e = log->entries().last();
        QCOMPARE(e.tag, QStringLiteral("SECURITY"));
        QCOMPARE(e.message, QStringLiteral("Changed host key of box.example:2222 accepted"));
        QVERIFY(e.details->contains(QStringLiteral("Previous fingerprint: ssh-ed25519 MD5:old")));
        QVERIFY(e.details->contains(QStringLiteral("New fingerprint: ssh-ed25519 MD5:new")));
    }

    // A refused (or missing) password is asked for in the window: a wrong
    // one asks again, "Remember" stores the one that was typed, Cancel
    // leaves the error on screen.
    void refusedPasswordIsAskedFor()
    {
        open();
        // Puts the profile into the repository, so that "Remember" has a stored row to update.
        f->repo->rows << page->profile();
        service()->fail(QStringLiteral("Authentication failed. Check the username and password or key."));
        QTRY_VERIFY(f->nav->findChild<CredentialPrompt*>());
        auto* prompt = f->nav->findChild<CredentialPrompt*>();
        QVERIFY(f->nav->findChild<QLabel*>(QStringLiteral("DialogTitle"))
                    ->text()
                    .contains(QStringLiteral("me@box.example")));
        QCOMPARE(prompt->secretInput()->echoMode(), QLineEdit::Password);
        prompt->secretInput()->setText(QStringLiteral("typed-secret"));
        prompt->rememberBox()->setChecked(true);
        // Counted just before the click, so the growth by one belongs to this attempt.
        const int before = made.size();
        QTest::mouseClick(prompt->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(made.size(), before + 1);
        // The new attempt uses the typed password and does not depend on its having been saved
        // first.
        QCOMPARE(service()->connectedProfile.password, QStringLiteral("typed-secret"));
        // Saving runs asynchronously beside the new attempt, hence the wait.
        QTRY_COMPARE(f->repo->rows.first().password, QStringLiteral("typed-secret"));
        // Wrong again: asked again; Cancel stops asking.
        service()->fail(QStringLiteral("Authentication failed. Check the username and password or key."));
        QTRY_VERIFY(f->nav->findChild<CredentialPrompt*>());
        QVERIFY(f->nav->back());
        QTRY_COMPARE(f->nav->modalCount(), 0);
        // Gives an unwanted further attempt time to start before the services are counted.
        spin(50);
        QCOMPARE(made.size(), before + 1);
        QVERIFY(page->isErrorPanelShown());
    }

    void zoomEnlargesTheFont()
    {
        open();
        auto* zoom = page->findChild<QToolButton*>(QStringLiteral("Zoom terminal"));
        QVERIFY(zoom);
        QCOMPARE(page->terminalView()->fontSize(), 14.0);
        QTest::mouseClick(zoom, Qt::LeftButton);
        QVERIFY(page->zoom());
        QVERIFY(page->zoomPreview()->isVisible());
        // Zoom enlarges the font by 1.45: 14 × 1.45 = 20.3. The product is not exact in binary, so
        // a small tolerance is used.
        QVERIFY(qAbs(page->terminalView()->fontSize() - 20.3) < 1e-9);
        // The tooltip changes with the state, while the object name the button was found by stays
        // the same.
        QCOMPARE(zoom->toolTip(), QStringLiteral("Exit terminal zoom"));
        QTest::mouseClick(zoom, Qt::LeftButton);
        // Back to exactly 14: leaving zoom restores the size and leaves no rounding behind.
        QCOMPARE(page->terminalView()->fontSize(), 14.0);
        QVERIFY(!page->zoomPreview()->isVisible());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("TerminalUserHost"))->text(),
                 QStringLiteral("me@box.example"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("TerminalTitle"))->text(),
                 QStringLiteral("box \u2014 me@box.example:2222"));
    }

    // From a width of 760 the dock stands beside the terminal and "extent" is its width; below
    // that it lies underneath and "extent" is its height.
    void dockPlacement_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<int>("extent");
        QTest::newRow("759 is narrow") << QSize(759, 800) << false << false << 400;
        // 45 % of the width: 760 × 0.45 = 342, and 800 × 0.45 = 360 in the next row.
        QTest::newRow("760 is wide") << QSize(760, 800) << false << true << 342;
        QTest::newRow("800 gives 360") << QSize(800, 600) << false << true << 360;
        // 45 % would be 450, so the upper limit of 380 applies.
        QTest::newRow("1000 gives at most 380") << QSize(1000, 600) << false << true << 380;
        // Below the terminal the dock takes half the height, 800 / 2 = 400 in the first row, but
        // 45 % while the system keyboard is up: 800 × 0.45 = 360.
        QTest::newRow("narrow with the system keyboard") << QSize(400, 800) << true << false << 360;
    }
    void dockPlacement()
    {
        QFETCH(QSize, available);
        QFETCH(bool, keyboard);
        QFETCH(bool, beside);
        QFETCH(int, extent);
        // The placement is a pure calculation, so no page is opened for it.
        QCOMPARE(assistantDockPlacement(available, keyboard), (AssistantDockPlacement{beside, extent}));
    }

    // The chip toggles the dock; crossing 760 moves the same dock to the
    // other placement (a request it waits for goes on); Insert types
    // (bracketed when asked) and Run adds Enter.
    void assistantDockOnTheScreen()
    {
        // The member outlives a test, and open() does not reset it.
        docks.clear();
        // Must be set before open() hands the assistant to the page. It keeps the request, whose
        // callbacks the test calls later.
        assistant.makeDock = [this](const AssistantDockRequest& r) -> QWidget* {
            lastRequest = r;
            auto* w = new QWidget();
            w->setObjectName(QStringLiteral("StandInDock"));
            docks << w;
            return w;
        };
        assistant.makeChip = [](std::function<void()> toggle, std::function<bool()>) -> QWidget* {
            auto* b = new QPushButton(QStringLiteral("AI chip"));
            QObject::connect(b, &QPushButton::clicked, b, [toggle] { toggle(); });
            return b;
        };
        open();
        f->nav->resize(1000, 700);
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        QVERIFY(page->aiStatusChip());
        QVERIFY(!page->isAiDockOpen());
        // The chip was made above as a QPushButton, so the cast is sound.
        QTest::mouseClick(static_cast<QPushButton*>(page->aiStatusChip()), Qt::LeftButton);
        QVERIFY(page->isAiDockOpen());
        QCOMPARE(docks.size(), 1);
        // The window is 1000 wide: 45 % would be 450, limited to 380.
        QTRY_COMPARE(page->aiDock()->width(), 380);
        f->nav->resize(700, 700);
        QTRY_COMPARE(page->aiDock()->height(), page->height() / 2);
        // Still one dock made and, by the next check, still alive: the widget was moved and not
        // built again, so its state survives the change.
        QCOMPARE(docks.size(), 1);
        QVERIFY(docks.first());

        // Several lines into a shell that takes pastes as keys would run.
        QVERIFY(lastRequest.insertWouldRun(QStringLiteral("cd /tmp\nls")));
        // A single line without a line break just sits at the prompt until Enter is pressed.
        QVERIFY(!lastRequest.insertWouldRun(QStringLiteral("ls -la")));
        service()->remoteOutput("\x1b[?2004h");
        // With bracketed paste on, the shell takes the line breaks as text, so the same two lines
        // no longer run by themselves.
        QVERIFY(!lastRequest.insertWouldRun(QStringLiteral("cd /tmp\nls")));
        service()->writtenBytes.clear();
        lastRequest.insert(QStringLiteral("ls -la"));
        QCOMPARE(service()->writtenBytes, QByteArray("\x1b[200~ls -la\x1b[201~"));
        service()->writtenBytes.clear();
        lastRequest.run(QStringLiteral("make"));
        // The carriage return follows the closing bracket. Inside the brackets it would be part of
        // the pasted text and would not start the command.
        QCOMPARE(service()->writtenBytes, QByteArray("\x1b[200~make\x1b[201~\r"));

        lastRequest.close();
        QVERIFY(!page->isAiDockOpen());
        // isAiDockOpen() changes at once, but the widget is deleted later, hence the wait.
        QTRY_VERIFY(!page->aiDock());

        // The on-screen keyboard steps aside while the dock lies below the
        // terminal, and comes back, fresh, when it closes.
        await(page->toggleKeyboard());
        QVERIFY(page->osk());
        QTest::mouseClick(static_cast<QPushButton*>(page->aiStatusChip()), Qt::LeftButton);
        QVERIFY(page->isAiDockOpen());
        QVERIFY(!page->osk());
        // The keyboard is just put aside: the user's choice stays on, which is what brings it back
        // when the dock closes.
        QVERIFY(page->useTerminalOsk());
        lastRequest.close();
        QVERIFY(page->osk());
        // Takes the callbacks away again, so that later tests open a page without a chip or a
        // dock.
        assistant = {};
    }

    // A footer label that does not fit ends with an ellipsis, whole text in
    // its tooltip.
    void footerLabelElides()
    {
        open();
        auto* who = page->findChild<ElidedLabel*>(QStringLiteral("TerminalUserHost"));
        QVERIFY(who);
        QCOMPARE(who->fullText(), QStringLiteral("me@box.example"));
        // 40 pixels are too narrow for the address. The label is resized directly, so the result
        // does not depend on the window's layout.
        who->resize(40, who->height());
        QVERIFY(who->text().endsWith(QChar(0x2026)));
        QCOMPARE(who->toolTip(), QStringLiteral("me@box.example"));
        who->resize(400, who->height());
        // The full text is kept apart from the shown one, so it comes back as soon as there is
        // room.
        QCOMPARE(who->text(), QStringLiteral("me@box.example"));
    }

    // Where the session is includes the hosts it goes through.
    void footerShowsTheJumpChain()
    {
        // Must be set before open(), which uses it up. The leading space is there on purpose: the
        // list is split at the commas and its entries are trimmed.
        jumpHosts = QStringLiteral(" bastion, ops@gw:2222");
        open();
        auto* who = page->findChild<ElidedLabel*>(QStringLiteral("TerminalUserHost"));
        // The hosts appear in the order they are passed through, written as they were entered: a
        // port is shown only where one was given.
        QCOMPARE(who->fullText(), QStringLiteral("me@box.example via bastion \u2192 ops@gw:2222"));
        if (const QString shots = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !shots.isEmpty())
            f->nav->grab().save(shots + QStringLiteral("/terminal-jump-chain.png"));
    }

    // A saved command is pasted as text (bracketed when the remote asked),
    // Enter after the brackets when it wants one, and never carries control
    // characters into the shell.
    void pasteCommandBytes_data()
    {
        QTest::addColumn<bool>("bracketed");
        QTest::addColumn<bool>("autoEnter");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << false << false << "htop" << QByteArray("htop");
        // Enter is a carriage return, as the key would send it, and not a line feed.
        QTest::newRow("plain, Enter") << false << true << "htop" << QByteArray("htop\r");
        QTest::newRow("bracketed") << true << false << "htop" << QByteArray("\x1b[200~htop\x1b[201~");
        QTest::newRow("bracketed, Enter") << true << true << "htop" << QByteArray("\x1b[200~htop\x1b[201~\r");
        // The command contains the marker that ends a paste. Losing its ESC byte turns it into
        // plain text, so it cannot close the brackets early; the trailing carriage return is
        // dropped as well, so nothing runs.
        QTest::newRow("end marker inside")
            << true << false << "a\x1b[201~b\r" << QByteArray("\x1b[200~a[201~b\x1b[201~");
    }
    void pasteCommandBytes()
    {
        QFETCH(bool, bracketed);
        QFETCH(bool, autoEnter);
        QFETCH(QString, command);
        QFETCH(QByteArray, sent);
        open();
        service()->succeed();
        QTRY_COMPARE(page->connectionState(), PtyConnectionState::connected);
        // The remote switches bracketed paste on, and the emulator remembers the mode until the
        // command is pasted.
        if (bracketed)
            service()->remoteOutput("\x1b[?2004h");
        // Leaves just the bytes of the paste for the comparison.
        service()->writtenBytes.clear();
        // The first two values do not show up in the bytes sent; just the command text and the
        // Enter flag do.
        page->pasteCommand({QStringLiteral("1"), QStringLiteral("x"), command, autoEnter});
        QCOMPARE(service()->writtenBytes, sent);
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTerminalPage)
#include "test_terminal_page.moc"

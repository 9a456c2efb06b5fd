/*
 * Drives the tabbed and split terminal screen through its real widgets, over a session manager
 * whose sessions talk to fake PTY services. A test first calls open(), which builds the fixture,
 * the manager and the workspace in that order. openLive(), the manager or split() then adds
 * sessions, and fake(id) plays the remote end: it accepts or refuses the connection, sends output,
 * and records what was written, resized and closed. The checks read the workspace, the manager and
 * those records. cleanup() takes the shared objects down after each test.
 */
#include "connections_fixture.h"
#include "core/async/fire_and_forget.h"
#include "core/preferences/preferences_store.h"
#include "fake_pty_service.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/password_insert_sheet.h"
#include "features/terminal/presentation/terminal_page.h"
#include "features/terminal/presentation/terminal_view.h"
#include "features/terminal/presentation/terminal_workspace.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>

using namespace tarvik;
using namespace tarvik::test;

// The sessions screen over a manager whose sessions all talk to fakes.
class TestTerminalWorkspace : public QObject {
    Q_OBJECT

    std::unique_ptr<ConnectionsFixture> f;
    // The workspace gets a raw pointer to this manager, so cleanup() releases it only after the
    // fixture.
    std::unique_ptr<SessionManager> manager;
    // Not deleted from here; the pointer turns null by itself once the widget is destroyed.
    QPointer<TerminalWorkspace> workspace;
    // The hosts that profileById finds. restoreRoundTrip() removes an entry to play a host that is
    // gone since the layout was taken.
    QList<ConnectionProfile> saved;
    // The docks made, each with the session it was made for.
    QList<QPair<QPointer<QWidget>, QPointer<TerminalSession>>> docks;
    // Copied when a session's services are built, so a test has to set it before it opens the
    // session.
    bool offersAllowed = false;

    // Host and password are derived from the name: "web" gives web.example and s3cret-web. That
    // lets the tests search for the fragments "s3cret" and "example" wherever neither may turn up.
    static ConnectionProfile profile(qint64 id, const QString& name)
    {
        ConnectionProfile p;
        p.id = id;
        p.name = name;
        p.host = name + QStringLiteral(".example");
        p.username = QStringLiteral("me");
        p.password = QStringLiteral("s3cret-") + name;
        return p;
    }

    // The order matters: the manager has to exist before services() takes its address, and the
    // navigator gets its size before the workspace becomes its home. Tests that split panes pass a
    // larger size, because the panes share it.
    void open(QSize size = QSize(1000, 700))
    {
        f = std::make_unique<ConnectionsFixture>();
        f->nav->resize(size);
        docks.clear();
        saved = {profile(1, QStringLiteral("web")), profile(2, QStringLiteral("db"))};
        manager = std::make_unique<SessionManager>([this] {
            TerminalSessionServices s;
            // A new fake for each call, so no two sessions share a record. fake() relies on this
            // being the only kind of service.
            s.makeService = [] { return new FakePtyService(); };
            // The settings coroutine gets its own copy, so changing the member later affects only
            // services built after that.
            const bool allow = offersAllowed;
            s.securitySettings = [allow]() -> QCoro::Task<SecuritySettings> {
                SecuritySettings settings = SecuritySettings::defaults;
                settings.allowSavedPasswordForSudo = allow;
                settings.biometricEveryInsert = false;
                co_return settings;
            };
            return s;
        });
        workspace = new TerminalWorkspace(services());
        f->nav->setHome(workspace);
    }

    // Ties the workspace to this fixture. The lambdas capture the test object, so they see saved
    // and docks as they are when called, not as they were here.
    TerminalWorkspace::Services services()
    {
        TerminalWorkspace::Services s;
        s.manager = manager.get();
        // A plain label takes the place of the assistant dock. The pair is appended in the order
        // of the requests, which is what dockPerTab() compares.
        s.assistant.makeDock = [this](const AssistantDockRequest& request) -> QWidget* {
            auto* dock = new QLabel(QStringLiteral("dock"));
            docks << qMakePair(QPointer<QWidget>(dock), QPointer<TerminalSession>(request.session));
            return dock;
        };
        // Searches at the time of the call and returns a copy. An id that is not in saved gives
        // nullopt, which is how the workspace learns that a host no longer exists.
        s.profileById = [this](qint64 id) -> std::optional<ConnectionProfile> {
            for (const ConnectionProfile& p : saved)
                if (p.id && *p.id == id)
                    return p;
            return std::nullopt;
        };
        return s;
    }

    // Null when the manager does not know the id or the session has no service yet, so callers
    // wait with QTRY_VERIFY after opening. The static cast holds only because the factory in
    // open() makes nothing but FakePtyService.
    FakePtyService* fake(int id) const
    {
        TerminalSession* s = manager->session(id);
        return s ? static_cast<FakePtyService*>(s->service()) : nullptr;
    }
    // Opens a session of `p` the way the hosts screen does, and connects it.
    int openLive(const ConnectionProfile& p)
    {
        const int id = manager->open(p);
        // On failure the QTRY macros return without a value, which would not compile in a function
        // that returns int. The lambda takes that return instead, so a failure is recorded but
        // does not leave openLive().
        [&] { QTRY_VERIFY(fake(id)); }();
        fake(id)->succeed();
        [&] { QTRY_COMPARE(manager->session(id)->state(), PtyConnectionState::connected); }();
        return id;
    }
    static QString screenText(TerminalSession* s)
    {
        QString all;
        for (int row = 0; row < s->emulator()->visibleRows(); ++row)
            all += s->emulator()->lineText(s->emulator()->lineCount() - s->emulator()->visibleRows() + row) + QLatin1Char('\n');
        return all;
    }

private Q_SLOTS:
    // Qt Test calls this after each test function, also after a failed one, so the manager may
    // still be null. The sessions end first, while the workspace is there to see it. The fixture
    // then goes before the manager, to which the workspace was given a raw pointer.
    void cleanup()
    {
        if (manager)
            manager->shutdown();
        f.reset();
        manager.reset();
    }

    // A session opened elsewhere gets its own tab, named after its host
    // ("web (2)" the second time); switching tabs shows each session's own
    // screen, and a hidden session goes on receiving output.
    void tabsKeepEachScreen()
    {
        open();
        // Must be attached before the sessions open, as each of the three is expected to send one
        // request to be shown.
        QSignalSpy shown(workspace.data(), &TerminalWorkspace::showRequested);
        const int a = openLive(saved[0]);
        const int b = openLive(saved[1]);
        const int c = openLive(saved[0]);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(workspace->tabCount(), 3);
        QCOMPARE(workspace->tabTitle(0), QStringLiteral("web"));
        QCOMPARE(workspace->tabTitle(2), QStringLiteral("web (2)"));
        QCOMPARE(workspace->currentTab(), 2);
        // The third tab is in front, so output for a and b arrives while they are hidden. That
        // sets the activity mark on a, and bringing its tab to the front clears it.
        fake(a)->remoteOutput("alpha output\r\n");
        fake(b)->remoteOutput("beta output\r\n");
        QVERIFY(manager->hasActivity(a));
        workspace->setCurrentTab(0);
        QTRY_COMPARE(workspace->focusedSession(), a);
        QVERIFY(!manager->hasActivity(a));
        QVERIFY(workspace->pageOf(a)->isVisible());
        QVERIFY(!workspace->pageOf(b)->isVisible());
        QVERIFY(screenText(manager->session(a)).contains(QStringLiteral("alpha output")));
        QVERIFY(!screenText(manager->session(a)).contains(QStringLiteral("beta")));
        QVERIFY(screenText(manager->session(b)).contains(QStringLiteral("beta output")));
        QVERIFY(!screenText(manager->session(c)).contains(QStringLiteral("output")));
        // Ctrl+PgDn and Alt+<n> switch.
        QTest::keyClick(workspace->pageOf(a)->terminalView(), Qt::Key_PageDown, Qt::ControlModifier);
        QTRY_COMPARE(workspace->currentTab(), 1);
        // Alt+digit counts the tabs from one, so Alt+3 leads to index 2.
        QTest::keyClick(workspace->pageOf(b)->terminalView(), Qt::Key_3, Qt::AltModifier);
        QTRY_COMPARE(workspace->currentTab(), 2);
        // The typed shortcuts never reached a session.
        QVERIFY(fake(a)->writtenBytes.isEmpty());
        QVERIFY(fake(b)->writtenBytes.isEmpty());
    }

    // Closing a live session asks; Cancel keeps it, Close ends only that one.
    // A session that failed to connect shows its error in its own tab, and
    // closing one still connecting ends only that one, without asking.
    void closingAsksAndEndsOnlyThatSession()
    {
        open();
        const int a = openLive(saved[0]);
        const int b = openLive(saved[1]);
        // Its fake is never told to succeed, so c stays in the connecting state until it is closed
        // below.
        const int c = manager->open(saved[0]);
        QTRY_VERIFY(fake(c));
        const int d = manager->open(saved[1]);
        QTRY_VERIFY(fake(d));
        fake(d)->fail(QStringLiteral("Connection refused"));
        QTRY_VERIFY(workspace->pageOf(d)->isErrorPanelShown());
        QVERIFY(!workspace->pageOf(a)->isErrorPanelShown());
        QCOMPARE(manager->session(a)->state(), PtyConnectionState::connected);

        // The tabs are a, b, c and d. Once c is gone without a question, a, b and d remain and b
        // keeps index 1, which the next step uses.
        startDetached(workspace->closePane(c));
        QTRY_COMPARE(workspace->tabCount(), 3);
        QVERIFY(!manager->session(c));

        workspace->setCurrentTab(1);
        QTest::keyClick(workspace->pageOf(b)->terminalView(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(f->modalButton(QStringLiteral("Cancel")));
        QTest::mouseClick(f->modalButton(QStringLiteral("Cancel")), Qt::LeftButton);
        // An unchanged count cannot be waited for, so this gives a close that wrongly went ahead
        // the time to show.
        spin(50);
        QCOMPARE(workspace->tabCount(), 3);
        QCOMPARE(manager->session(b)->state(), PtyConnectionState::connected);
        // The service may be deleted along with its session. If it still exists when checked, it
        // must have been closed exactly once.
        QPointer<FakePtyService> bService = fake(b);
        // closePane() is waiting for the answer to its question, so it runs detached while the
        // test presses the button itself.
        startDetached(workspace->closePane(b));
        QTRY_VERIFY(f->modalButton(QStringLiteral("Close")));
        QTest::mouseClick(f->modalButton(QStringLiteral("Close")), Qt::LeftButton);
        QTRY_COMPARE(workspace->tabCount(), 2);
        QTRY_COMPARE(f->nav->snackBarText(), QStringLiteral("Session closed"));
        QVERIFY(!manager->session(b));
        QVERIFY(!bService || bService->closes == 1);
        QCOMPARE(manager->session(a)->state(), PtyConnectionState::connected);
        QCOMPARE(fake(a)->closes, 0);
    }

    // Splits make panes of their own sessions, each with its own emulator
    // size sent as its own PTY size; the focus moves with Alt+arrows.
    void splitsSendTheirOwnSizes()
    {
        open(QSize(1600, 1000));
        const int a = openLive(saved[0]);
        // A split opens another session of the focused pane's host, and the new pane takes the
        // focus. The second split therefore divides b and not a, which leaves a on the left and b
        // above c on the right.
        workspace->split(Qt::Horizontal);
        const QList<int> two = workspace->sessionsOfTab(0);
        QCOMPARE(two.size(), 2);
        const int b = two.at(1);
        QTRY_VERIFY(fake(b));
        fake(b)->succeed();
        QCOMPARE(workspace->focusedSession(), b);
        workspace->split(Qt::Vertical);
        const QList<int> three = workspace->sessionsOfTab(0);
        QCOMPARE(three.size(), 3);
        const int c = three.at(2);
        QTRY_VERIFY(fake(c));
        fake(c)->succeed();
        QTRY_COMPARE(manager->session(c)->state(), PtyConnectionState::connected);
        QCOMPARE(workspace->tabCount(), 1);
        // The title counts the panes beyond the first: three panes give "+2".
        QCOMPARE(workspace->tabTitle(0), QStringLiteral("web +2"));
        // Output in a pane on screen is seen as it comes: no mark.
        fake(a)->remoteOutput("seen\x07");
        // The output above ends in \x07, the bell character, so the bell mark is checked together
        // with the activity mark.
        QVERIFY(!manager->hasActivity(a) && !manager->hasBell(a));
        // Lets pending layout and resize events run before the sizes are compared.
        spin(100);
        // Every session's PTY was last given the size of its own emulator.
        for (int id : three) {
            TerminalSession* s = manager->session(id);
            const PtySize want = s->ptySize();
            // A service that got no resize after connecting still has the size it connected with,
            // so that one counts as its last.
            const QList<int> last = fake(id)->resizes.isEmpty() ? fake(id)->connectSize : fake(id)->resizes.last();
            // The inner parentheses are needed: without them the macro would take the comma in the
            // braced list as the start of another argument.
            QCOMPARE(last, (QList<int>{want.columns, want.rows}));
        }
        TerminalEmulator* left = manager->session(a)->emulator();
        TerminalEmulator* top = manager->session(b)->emulator();
        TerminalEmulator* bottom = manager->session(c)->emulator();
        // a has the full height while b shares it with c, so a must show clearly more rows. b and
        // c stand one above the other and must be equally wide.
        QVERIFY(left->visibleRows() > top->visibleRows() + 10);
        QCOMPARE(top->columns(), bottom->columns());
        // From c at the bottom right, Up leads to b above it, and Left from there leads to a.
        QTest::keyClick(workspace->pageOf(c)->terminalView(), Qt::Key_Up, Qt::AltModifier);
        QTRY_COMPARE(workspace->focusedSession(), b);
        QTest::keyClick(workspace->pageOf(b)->terminalView(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(workspace->focusedSession(), a);
        // Closing a pane leaves the others in their places.
        startDetached(workspace->closePane(b, false));
        // No button is pressed in between: with false as its second argument closePane() ends a
        // connected session without asking.
        QTRY_COMPARE(workspace->sessionsOfTab(0), (QList<int>{a, c}));
        QCOMPARE(workspace->tabCount(), 1);
    }

    // Broadcast is off until asked; then what is typed in one pane reaches
    // every pane of that tab (each marked), nothing outside the tab, never
    // the terminal's own answers and never a saved password.
    void broadcastReachesExactlyTheMarkedPanes()
    {
        // Has to come before open() and the first session, since the factory copies the flag into
        // each session's settings.
        offersAllowed = true;
        open(QSize(1400, 800));
        const int other = openLive(saved[1]);
        const int a = openLive(saved[0]);
        // The session opened last has the focus, so the split lands beside a in tab 1, while the
        // other host stays alone in tab 0.
        workspace->split(Qt::Horizontal);
        const int b = workspace->sessionsOfTab(1).at(1);
        QTRY_VERIFY(fake(b));
        fake(b)->succeed();
        QTRY_COMPARE(manager->session(b)->state(), PtyConnectionState::connected);
        QTest::keyClicks(workspace->pageOf(a)->terminalView(), QStringLiteral("ls"));
        QCOMPARE(fake(a)->writtenBytes, QByteArray("ls"));
        QVERIFY(fake(b)->writtenBytes.isEmpty());
        QVERIFY(!workspace->pageOf(a)->broadcastMarker());

        workspace->setBroadcast(1, true);
        QVERIFY(workspace->pageOf(a)->broadcastMarker());
        QVERIFY(workspace->pageOf(b)->broadcastMarker());
        QVERIFY(!workspace->pageOf(other)->broadcastMarker());
        // Runs only when the variable names a directory. It fills the panes and saves a picture,
        // and adds nothing to the records checked below.
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            fake(a)->remoteOutput("me@web:~$ ");
            fake(b)->remoteOutput("me@web:~$ ");
            fake(other)->remoteOutput("new mail\x07");
            spin(300);
            f->nav->grab().save(dir + QStringLiteral("/workspace-broadcast.png"));
        }
        // Still holds "ls" from before broadcast was on; b was just seen to be empty.
        fake(a)->writtenBytes.clear();
        QTest::keyClicks(workspace->pageOf(a)->terminalView(), QStringLiteral("uptime"));
        QTest::keyClick(workspace->pageOf(a)->terminalView(), Qt::Key_Return);
        // Return arrives as a single carriage return, in the typed pane and in its neighbour
        // alike.
        QCOMPARE(fake(a)->writtenBytes, QByteArray("uptime\r"));
        QCOMPARE(fake(b)->writtenBytes, QByteArray("uptime\r"));
        QVERIFY(fake(other)->writtenBytes.isEmpty());
        // The terminal's answer to a status request goes only to who asked.
        fake(a)->writtenBytes.clear();
        fake(b)->writtenBytes.clear();
        // ESC[6n asks for the cursor position, and the emulator replies by itself with text that
        // begins with ESC[. If broadcast copied that reply, b would receive input that nobody
        // typed.
        fake(a)->remoteOutput("\x1b[6n");
        QVERIFY(fake(a)->writtenBytes.startsWith("\x1b["));
        QVERIFY(fake(b)->writtenBytes.isEmpty());
        // A saved password goes to the session whose prompt asked, only.
        fake(a)->writtenBytes.clear();
        // The settings come from a coroutine. The prompt must not arrive before them, or the offer
        // would not be allowed yet.
        QTRY_VERIFY(manager->session(a)->securitySettings().allowSavedPasswordForSudo);
        fake(a)->remoteOutput("\r\n[sudo] password for me: ");
        QTRY_VERIFY(f->nav->findChild<PasswordInsertSheet*>());
        f->nav->findChild<PasswordInsertSheet*>()->findChild<QPushButton*>(QStringLiteral("InsertSavedPassword"))->click();
        QTRY_VERIFY(fake(a)->written.contains(QStringLiteral("s3cret-web")));
        // Both records of b are checked: the text for the password, then the bytes for anything
        // else that got through.
        QVERIFY(!fake(b)->written.contains(QStringLiteral("s3cret")));
        QVERIFY(fake(b)->writtenBytes.isEmpty());

        workspace->setBroadcast(1, false);
        QVERIFY(!workspace->pageOf(b)->broadcastMarker());
        QTest::keyClicks(workspace->pageOf(a)->terminalView(), QStringLiteral("x"));
        QVERIFY(fake(b)->writtenBytes.isEmpty());
    }

    // Each tab's dock is its own, bound to that tab's session.
    void dockPerTab()
    {
        open();
        const int a = openLive(saved[0]);
        const int b = openLive(saved[1]);
        // b's dock is opened first and a's second, so docks[0] must name b's session and docks[1]
        // a's.
        workspace->pageOf(b)->toggleAiDock();
        workspace->setCurrentTab(0);
        workspace->pageOf(a)->toggleAiDock();
        QCOMPARE(docks.size(), 2);
        QCOMPARE(docks[0].second.data(), manager->session(b));
        QCOMPARE(docks[1].second.data(), manager->session(a));
        QVERIFY(workspace->pageOf(a)->aiDock() != workspace->pageOf(b)->aiDock());
        // Hiding the tab does not close its dock.
        QVERIFY(workspace->pageOf(b)->isAiDockOpen());
    }

    // The layout (hosts and splits, nothing secret) reopens as it was,
    // without a host that is no longer saved; an unreadable one is refused.
    void restoreRoundTrip()
    {
        open(QSize(1400, 800));
        openLive(saved[0]);
        // Two splits give the first tab three panes; the second host then adds a tab with a single
        // pane.
        workspace->split(Qt::Horizontal);
        workspace->split(Qt::Vertical);
        openLive(saved[1]);
        const QString layout = workspace->layoutText();
        // The profiles carry "s3cret" in the password and "example" in the host, so finding either
        // would mean that more than the profile id was written.
        QVERIFY(!layout.contains(QStringLiteral("s3cret")));
        QVERIFY(!layout.contains(QStringLiteral("example")));
        // The int alternative is the number of tabs in the layout; text that cannot be read gives
        // a message as QString instead, as the calls at the end show for restore().
        QCOMPARE(std::get<int>(TerminalWorkspace::readLayout(layout)), 2);
        // The layout is kept in the preferences as it changes.
        auto prefs = await(PreferencesStore::obtain());
        // Storing follows the change with a delay, so this waits. Until the key exists, the empty
        // default simply fails to match.
        QTRY_COMPARE(prefs->getString(TerminalWorkspace::layoutKey).value_or(QString()), layout);

        // Ending the sessions also empties the workspace, so the restore below starts from no
        // tabs.
        manager->shutdown();
        QCOMPARE(workspace->tabCount(), 0);
        auto restored = workspace->restore(layout);
        QCOMPARE(std::get<int>(restored), 2);
        QCOMPARE(workspace->tabCount(), 2);
        QCOMPARE(workspace->sessionsOfTab(0).size(), 3);
        QCOMPARE(workspace->sessionsOfTab(1).size(), 1);
        QCOMPARE(workspace->layoutText(), layout);
        // The first pane was split once, side by side, so its direct parent is the outer splitter.
        // The vertical split is nested beside it.
        auto* outer = qobject_cast<QSplitter*>(workspace->pageOf(workspace->sessionsOfTab(0).at(0))->parentWidget());
        QVERIFY(outer);
        QCOMPARE(outer->orientation(), Qt::Horizontal);
        // The user asked for these: every pane connects.
        for (int id : manager->ids())
            QTRY_VERIFY(fake(id));

        // The removed host is "web", which all three panes of the first tab used. That tab is left
        // out entirely, and "db" moves up to index 0.
        manager->shutdown();
        saved.removeFirst();
        QCOMPARE(std::get<int>(workspace->restore(layout)), 1);
        QCOMPARE(workspace->tabTitle(0), QStringLiteral("db"));

        // Truncated JSON and a root that is an array are refused with a message. The last text is
        // well formed, but its host is no number, so it is accepted and opens zero tabs.
        QVERIFY(std::holds_alternative<QString>(workspace->restore(QStringLiteral("{\"tabs\": 3"))));
        QVERIFY(std::holds_alternative<QString>(workspace->restore(QStringLiteral("[1,2]"))));
        QCOMPARE(std::get<int>(workspace->restore(QStringLiteral("{\"tabs\":[{\"layout\":{\"host\":\"x\"}}]}"))), 0);
    }

    // The offer to reopen waits for the user: nothing connects before.
    void restoreOfferWaitsForTheUser()
    {
        open();
        // Two tabs of one pane each, with the hosts given as profile ids: 1 is "web" and 2 is
        // "db".
        const QString layout = QStringLiteral("{\"tabs\":[{\"layout\":{\"host\":1}},{\"layout\":{\"host\":2}}]}");
        workspace->offerRestore(layout, 2);
        auto* button = workspace->findChild<QPushButton*>(QStringLiteral("ReopenTabsButton"));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Reopen the 2 tabs of the last run"));
        // Leaves time for a session opened too early; a count of zero then shows that none was
        // even created.
        spin(50);
        QCOMPARE(manager->count(), 0);
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked without waiting, so the click has to build both tabs before it returns.
        QCOMPARE(workspace->tabCount(), 2);
        QVERIFY(!workspace->hasRestoreOffer());
        QVERIFY(!button->isVisible());
    }
};

// Widgets need a QApplication, which this macro creates. The moc file is included because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestTerminalWorkspace)
#include "test_terminal_workspace.moc"

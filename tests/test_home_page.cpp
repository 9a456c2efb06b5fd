/*
 * Runs the home page over fake services and checks which screen it shows, how the window is
 * titled, when the logs badge appears and what becomes of the last run's tabs. HomePage is built
 * with no services passed in, so each test first resets and fills the global service locator,
 * through setUp or the same steps with a preferences directory. withSessions adds a session
 * manager and a route that makes the sessions screen. The tests then click the scaffold's
 * destination buttons, or act on the manager or the log store, and read back the body, the title
 * and the badge.
 */
#include "unavailable_inference_engine.h"
#include "core/logging/app_log.h"
#include "fake_connection_repository.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/model_download_service.h"
#include "features/ai/domain/local_inference_engine.h"
#include "features/ai/presentation/ai_page.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/responsive_scaffold.h"
#include "features/logs/data/log_store.h"
#include "features/logs/presentation/logs_page.h"
#include "core/preferences/preferences_store.h"
#include "core/presentation/navigator.h"
#include "fake_pty_service.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/presentation/terminal_workspace.h"
#include "features/terminal/presentation/workspace_route.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>

using namespace tarvik;
using namespace tarvik::test;

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one of the same name. One object serves all the tests, so m_log would carry over from one to the
// next; each test replaces it before building a page.
class TestHomePage : public QObject {
    Q_OBJECT
    std::shared_ptr<LogStore> m_log;

    // QtTest does not call this by itself, since its own per-test hook is named init. Each test
    // calls it before it builds a page, or does the same steps with a directory.
    void setUp(bool desktop)
    {
        resetServices(std::nullopt, desktop);
        // resetServices has to come first, because the store is built from the platform service
        // located here.
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        // The locator, the application log and m_log now share one store, so what a test records
        // through m_log is what the page sees.
        installAppLog(m_log);
        ServiceLocator::instance().registerSingleton<ConnectionsCubit>(
            std::make_shared<ConnectionsCubit>(std::make_shared<FakeConnectionRepository>()));
    }

    // A sessions screen over fake sessions, as the application root makes it.
    std::shared_ptr<SessionManager> withSessions()
    {
        // Each call of makeService gives a new fake, so an opened session talks to a
        // FakePtyService of its own.
        auto manager = std::make_shared<SessionManager>([] {
            TerminalSessionServices s;
            s.makeService = [] { return new FakePtyService(); };
            return s;
        });
        // The route holds a factory, so no workspace exists until the lambda is called. It
        // captures the manager as a shared pointer, which keeps the manager alive while the route
        // does, but the workspace gets only a raw pointer and must not use it after the manager is
        // gone.
        ServiceLocator::instance().registerSingleton<WorkspaceRoute>(
            std::make_shared<WorkspaceRoute>(WorkspaceRoute{[manager] {
                TerminalWorkspace::Services services;
                services.manager = manager.get();
                // Answers every id with a profile, so no lookup comes back empty: the stored
                // layout's host 7 becomes a host with id 7 named "saved".
                services.profileById = [](qint64 id) -> std::optional<ConnectionProfile> {
                    ConnectionProfile p;
                    p.id = id;
                    p.name = QStringLiteral("saved");
                    p.host = QStringLiteral("saved.example");
                    return p;
                };
                return new TerminalWorkspace(services);
            }}));
        return manager;
    }
    static ConnectionProfile someHost()
    {
        ConnectionProfile p;
        p.id = 7;
        p.name = QStringLiteral("web");
        p.host = QStringLiteral("web.example");
        p.username = QStringLiteral("me");
        p.password = QStringLiteral("pw");
        return p;
    }

private Q_SLOTS:
    // The sessions screen is made once: a session opened elsewhere brings it
    // to the front, other destinations come and go, and it comes back as it
    // was; the window is titled by the session only while it is shown.
    void sessionsAreKeptAndComeToTheFront()
    {
        setUp(true);
        auto manager = withSessions();
        Navigator nav;
        auto* home = new HomePage();
        nav.setHome(home);
        nav.resize(1000, 700);
        nav.show();
        QCOMPARE(home->selectedIndex(), HomePage::hosts);
        QCOMPARE(home->scaffold()->destinationButton(HomePage::sessions)->text(), QStringLiteral("Sessions"));
        // Taken before any session exists and compared with the body further down, which shows
        // that the same widget comes back and not a new one with the same content.
        TerminalWorkspace* workspace = home->workspace();
        QVERIFY(workspace);
        // Opening through the manager, with no click on the page, is the case of a session opened
        // elsewhere. The index, body and tab count are checked straight after, so the switch must
        // be done by the time open returns.
        manager->open(someHost());
        QCOMPARE(home->selectedIndex(), HomePage::sessions);
        QCOMPARE(home->scaffold()->body(), workspace);
        QCOMPARE(workspace->tabCount(), 1);
        // The title may need a turn of the event loop, so it is polled, unlike the checks above.
        QTRY_VERIFY(!home->windowTitle().isEmpty());
        // Leaving only hides the workspace: the title is cleared and the body is a logs page, yet
        // the manager still counts one session.
        QTest::mouseClick(home->scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        QVERIFY(qobject_cast<LogsPage*>(home->scaffold()->body()));
        QCOMPARE(home->windowTitle(), QString());
        QVERIFY(!workspace->isVisible());
        QCOMPARE(manager->count(), 1);
        QTest::mouseClick(home->scaffold()->destinationButton(HomePage::sessions), Qt::LeftButton);
        QCOMPARE(home->scaffold()->body(), workspace);
        QCOMPARE(workspace->tabCount(), 1);
        QVERIFY(workspace->isVisible());
        // Done while the page and the manager both still exist, before nav goes out of scope.
        manager->shutdown();
    }

    // At start the last run's tabs are offered, never reopened unasked; an
    // unreadable record is set aside and the app starts with no tabs, saying so.
    void lastTabsAreOfferedOrSetAside_data()
    {
        QTest::addColumn<QString>("stored");
        // Only the start of the message, as the unreadable case goes on with a name that is not
        // fixed here. Its first word also tells the test which outcome to expect, so a reworded
        // "Reopen" row needs the checks at the end changed too.
        QTest::addColumn<QString>("snack");
        QTest::newRow("readable") << QStringLiteral("{\"tabs\":[{\"layout\":{\"host\":7}}]}")
                                  << QStringLiteral("Reopen the tab of the last run?");
        QTest::newRow("unreadable") << QStringLiteral("{\"tabs\": [ broken")
                                    << QStringLiteral("The tabs of the last run could not be read; they were set aside as ");
    }
    void lastTabsAreOfferedOrSetAside()
    {
        QFETCH(QString, stored);
        QFETCH(QString, snack);
        QTemporaryDir dir;
        // Repeats setUp's steps, because setUp passes no directory and this test needs preferences
        // kept in one. dir is declared first, so it is removed after the page and the manager are
        // gone.
        resetServices(dir.path(), true);
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        installAppLog(m_log);
        ServiceLocator::instance().registerSingleton<ConnectionsCubit>(
            std::make_shared<ConnectionsCubit>(std::make_shared<FakeConnectionRepository>()));
        auto prefs = await(PreferencesStore::obtain());
        // Stands for what the last run left behind, so it must be written before the page is made.
        await(prefs->setString(TerminalWorkspace::layoutKey, stored));
        auto manager = withSessions();
        Navigator nav;
        auto* home = new HomePage();
        nav.setHome(home);
        nav.show();
        QTRY_VERIFY(nav.snackBarText().startsWith(snack));
        // Lets the event loop run on after the message, so that a tab reopened late would be
        // caught. Without it the zero counts below could pass just by being read early.
        spin(50);
        QCOMPARE(manager->count(), 0);
        QCOMPARE(home->workspace()->tabCount(), 0);
        // A record set aside lies beside the preferences file, named by the layout key and
        // ".corrupt-" with a varying end. The readable row expects none and the unreadable row
        // exactly one.
        const QStringList aside =
            QDir(QFileInfo(prefs->filePath()).absolutePath()).entryList({TerminalWorkspace::layoutKey + QStringLiteral(".corrupt-*")});
        QCOMPARE(aside.size(), snack.startsWith(QStringLiteral("Reopen")) ? 0 : 1);
        QCOMPARE(home->workspace()->hasRestoreOffer(), snack.startsWith(QStringLiteral("Reopen")));
    }

    void aiDestinationIsTheAiScreen()
    {
        setUp(true);
        auto& locator = ServiceLocator::instance();
        // setUp registers no AI services, so they are added here, before the AI destination is
        // selected.
        locator.registerSingleton<AiConfigRepository>(
            std::make_shared<AiConfigRepository>(std::make_shared<FakeCredentialStore>()));
        locator.registerSingleton<ModelDownloadService>(std::make_shared<ModelDownloadService>(
            locate<AbstractPlatformService>(), std::make_shared<QtHttpDownloader>()));
        locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
            std::make_shared<QtHttpClient>(), std::make_shared<UnavailableInferenceEngine>()));
        HomePage home;
        home.show();
        home.select(HomePage::ai);
        auto* page = home.findChild<AiPage*>();
        QVERIFY(page);
        // The page exists as soon as it is selected, but its loading may finish later, so this
        // polls.
        QTRY_VERIFY(page->isLoaded());
    }

    void layoutFollowsThePlatform_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::newRow("desktop") << true;
        QTest::newRow("phone") << false;
    }
    void layoutFollowsThePlatform()
    {
        // The page is never shown here, so the layout has to be settled when it is built. Each row
        // checks both bars: desktop needs NavRail present and BottomBar absent, phone the reverse.
        QFETCH(bool, desktop);
        setUp(desktop);
        HomePage home;
        QCOMPARE(home.scaffold()->isDesktopLayout(), desktop);
        QCOMPARE(home.findChild<QWidget*>(QStringLiteral("NavRail")) != nullptr, desktop);
        QCOMPARE(home.findChild<QWidget*>(QStringLiteral("BottomBar")) != nullptr, !desktop);
        QCOMPARE(home.selectedIndex(), 0);
        QVERIFY(home.scaffold()->destinationButton(HomePage::hosts)->isSelected());
        QCOMPARE(home.scaffold()->destinationButton(HomePage::logs)->text(), QStringLiteral("Logs"));
    }

    void crashBadgeFollowsTheLogStore()
    {
        setUp(true);
        // Recorded before the page exists, so the first check covers the badge's starting state.
        // The clear and the second crash then cover changes that reach a page already built.
        m_log->recordCrash(QStringLiteral("boom"), QString());
        HomePage home;
        auto* logs = home.scaffold()->destinationButton(HomePage::logs);
        QVERIFY(logs->isBadgeVisible());
        await(m_log->clearLastCrash());
        QVERIFY(!logs->isBadgeVisible());
        m_log->recordCrash(QStringLiteral("again"), QString());
        QVERIFY(logs->isBadgeVisible());
    }

    void leavingLogsResetsItsFilter()
    {
        setUp(true);
        HomePage home;
        home.show();
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        auto* logs = qobject_cast<LogsPage*>(home.scaffold()->body());
        QVERIFY(logs);
        // Set to something other than the filter a fresh page has, or the reset checked below
        // could not be told from nothing happening.
        logs->setFilter(LogFilter::ssh);
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::hosts), Qt::LeftButton);
        QVERIFY(!qobject_cast<LogsPage*>(home.scaffold()->body()));
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        // Read again from the body, because the pointer from before the page was left may no
        // longer be valid.
        logs = qobject_cast<LogsPage*>(home.scaffold()->body());
        QVERIFY(logs);
        QCOMPARE(logs->filter(), LogFilter::all);
        // Choosing the destination already shown keeps the screen and its state.
        logs->setFilter(LogFilter::ssh);
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        QCOMPARE(home.scaffold()->body(), logs);
        QCOMPARE(logs->filter(), LogFilter::ssh);
    }
};

// Makes the application object that widgets need. The moc include after it is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"

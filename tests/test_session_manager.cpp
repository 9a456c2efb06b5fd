#include "core/async/fire_and_forget.h"
#include "fake_pty_service.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "test_support.h"

#include <QSignalSpy>

using namespace tarvik;
using namespace tarvik::test;

// The session manager alone, every session on a fake service.
class TestSessionManager : public QObject {
    Q_OBJECT

    QList<QPointer<FakePtyService>> m_made;
    // Each service's close count, readable after the service is gone.
    QList<std::shared_ptr<int>> m_closes;

    std::unique_ptr<SessionManager> make()
    {
        m_made.clear();
        m_closes.clear();
        return std::make_unique<SessionManager>([this] {
            TerminalSessionServices s;
            s.makeService = [this] {
                auto* f = new FakePtyService();
                m_made << f;
                m_closes << f->closeCount;
                return f;
            };
            return s;
        },
                                                [this] { ++m_joins; });
    }
    int m_joins = 0;
    static ConnectionProfile profile(qint64 id, const QString& name)
    {
        ConnectionProfile p;
        p.id = id;
        p.name = name;
        p.host = name + QStringLiteral(".example");
        p.username = QStringLiteral("me");
        p.password = QStringLiteral("pw");
        return p;
    }

private Q_SLOTS:
    void init() { resetServices(std::nullopt); }

    // Sessions are kept by id in the order they were opened; the same host
    // twice is told apart by name; the first one takes the focus.
    void openNamesAndFocus()
    {
        auto m = make();
        QSignalSpy opened(m.get(), &SessionManager::opened);
        const int a = m->open(profile(1, QStringLiteral("web")));
        const int b = m->open(profile(2, QStringLiteral("db")));
        const int c = m->open(profile(1, QStringLiteral("web")));
        QCOMPARE(m->ids(), (QList<int>{a, b, c}));
        QCOMPARE(opened.size(), 3);
        QCOMPARE(m->displayName(a), QStringLiteral("web"));
        QCOMPARE(m->displayName(b), QStringLiteral("db"));
        QCOMPARE(m->displayName(c), QStringLiteral("web (2)"));
        QCOMPARE(m->focusedId(), a);
        m->focus(c);
        QCOMPARE(m->focusedId(), c);
        // Nothing connects until asked.
        QVERIFY(m_made.isEmpty());
    }

    // State changes of each session reach the manager's listeners with its
    // id; output and the bell mark a session without the focus, and taking
    // the focus clears the marks.
    void stateActivityAndBell()
    {
        auto m = make();
        const int a = m->open(profile(1, QStringLiteral("web")));
        const int b = m->open(profile(2, QStringLiteral("db")));
        QSignalSpy states(m.get(), &SessionManager::stateChanged);
        startDetached(m->connect(a));
        startDetached(m->connect(b));
        QCOMPARE(m_made.size(), 2);
        m_made[0]->succeed();
        m_made[1]->succeed();
        QTRY_COMPARE(m->liveCount(), 2);
        QVERIFY(states.size() >= 2);
        QCOMPARE(states.last().at(0).toInt(), b);
        m_made[0]->remoteOutput("hello\r\n");
        QVERIFY(!m->hasActivity(a)); // focused
        m_made[1]->remoteOutput("news\r\n");
        QVERIFY(m->hasActivity(b));
        m_made[1]->remoteOutput("\x07");
        QVERIFY(m->hasBell(b));
        m->focus(b);
        QVERIFY(!m->hasActivity(b));
        QVERIFY(!m->hasBell(b));
        // One session's output never shows in the other.
        QVERIFY(m->session(a)->emulator()->lineText(0).startsWith(QStringLiteral("hello")));
        QVERIFY(!m->session(b)->emulator()->lineText(0).contains(QStringLiteral("hello")));
    }

    // The sessions on screen run in the front; the others in the background,
    // and a new connection of a session keeps where it runs.
    void shownSessionsRunInFront()
    {
        auto m = make();
        const int a = m->open(profile(1, QStringLiteral("web")));
        const int b = m->open(profile(2, QStringLiteral("db")));
        m->setShown({a});
        startDetached(m->connect(a));
        startDetached(m->connect(b));
        QCOMPARE(m_made.size(), 2);
        QVERIFY(!m_made[0]->background);
        QVERIFY(m_made[1]->background);
        m->setShown({b});
        QVERIFY(m_made[0]->background);
        QVERIFY(!m_made[1]->background);
        m_made[0]->fail(QStringLiteral("refused"));
        QTRY_COMPARE(m->session(a)->state(), PtyConnectionState::failed);
        startDetached(m->connect(a));
        QCOMPARE(m_made.size(), 3);
        QVERIFY(m_made[2]->background);
    }

    // Closing ends only that session; the focus moves to the last one left;
    // a session still connecting is closed too, and shutdown ends them all.
    void closeAndShutdown()
    {
        auto m = make();
        const int a = m->open(profile(1, QStringLiteral("web")));
        const int b = m->open(profile(2, QStringLiteral("db")));
        const int c = m->open(profile(3, QStringLiteral("cache")));
        startDetached(m->connect(a));
        startDetached(m->connect(b));
        startDetached(m->connect(c));
        m_made[0]->succeed();
        m_made[1]->succeed(); // c stays connecting
        QTRY_COMPARE(m->liveCount(), 2);
        m->focus(b);
        QSignalSpy closed(m.get(), &SessionManager::closed);
        await(m->close(b));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(m->ids(), (QList<int>{a, c}));
        QCOMPARE(m->focusedId(), c);
        QTRY_COMPARE(*m_closes[1], 1);
        QCOMPARE(*m_closes[0], 0);
        m_joins = 0;
        m->shutdown();
        QCOMPARE(m->count(), 0);
        // Every connection was asked to end before the threads were joined.
        QCOMPARE(*m_closes[0], 1);
        QCOMPARE(m_joins, 1);
        QCOMPARE(m->focusedId(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSessionManager)
#include "test_session_manager.moc"

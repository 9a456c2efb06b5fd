/*
 * Runs the AI conversation controller against a real preferences store in a temporary directory,
 * with a fake clock, and checks what ends up in memory, in the saved JSON and in the history sent
 * along with a question. Tests mostly follow one path: init() loads the stored threads,
 * addQuestion() opens an exchange, attachReply() or attachError() finishes it, and flush() waits
 * for the saves. Only after that wait does reading the stored text mean anything. A restart is
 * played by a second controller that loads from the same preferences.
 */
#include "core/async/pending_result.h"
#include "core/util/clock.h"
#include "features/ai/data/ai_conversation_controller.h"
#include "test_support.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

using namespace tarvik;
using namespace tarvik::test;

namespace {
QList<AiReplySegment> reply(const QString& text)
{
    return {AiReplyText{text}};
}
} // namespace

class TestAiConversationController : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeClock> m_clock;

    // Holds a second reference to each controller that make() hands out, so one that a test drops
    // early still lives until cleanup() has flushed it. A controller built without make() must be
    // flushed by its own test.
    QList<std::shared_ptr<AiConversationController>> m_made;

    std::shared_ptr<AiConversationController> make()
    {
        auto c = std::make_shared<AiConversationController>(std::make_shared<AiConversationStore>(), m_clock);
        m_made << c;
        return c;
    }
    // Reads the raw saved JSON past the controller, so call it after flush(). A key that was never
    // written gives an empty string.
    QString stored()
    {
        return await(PreferencesStore::obtain())->getString(AiConversationStore::key).value_or(QString());
    }

private Q_SLOTS:
    // Saves still queued must land in this test's store, not the next one's.
    void cleanup()
    {
        for (const auto& c : m_made)
            await(c->flush());
        m_made.clear();
    }

    void init()
    {
        // The directory must exist before resetServices() takes its path. Replacing the pointer
        // also deletes the directory of the test before, which is done with by now because
        // cleanup() has flushed its controllers.
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        m_clock = std::make_shared<FakeClock>(1'700'000'000'000'000);
    }

    void threadKey()
    {
        // The arguments come as host, port, user, while the key reads user@host:port.
        QCOMPARE(AiConversationStore::threadKeyFor(QStringLiteral("10.0.0.5"), 2222, QStringLiteral("root")),
                 QStringLiteral("root@10.0.0.5:2222"));
    }

    void savesOnlyFinishedExchangesAndSurvivesRestart()
    {
        auto c = make();
        await(c->init());
        const QString key = QStringLiteral("me@box:22");
        auto a = c->addQuestion(key, QStringLiteral("first?"));
        c->attachReply(
            a, {AiReplyText{QStringLiteral("answer")}, AiReplyCode{QStringLiteral("ls"), QStringLiteral("bash")}});
        auto b = c->addQuestion(key, QStringLiteral("second?"));
        c->attachError(b, QStringLiteral("Request failed: x"));
        // This third question gets neither reply nor error, so it counts in memory (3 exchanges)
        // but is absent from the saved text and after the restart (2).
        c->addQuestion(key, QStringLiteral("pending?"));
        await(c->flush());
        // Compared as exact text, so the order of the fields and the short segment tags are part
        // of the format. The clock counts microseconds and "ts" milliseconds: 1700000000000000
        // becomes 1700000000000.
        QCOMPARE(stored(),
                 QStringLiteral("{\"me@box:22\":[{\"q\":\"first?\",\"r\":[{\"k\":\"t\",\"t\":\"answer\"},"
                                "{\"k\":\"c\",\"c\":\"ls\",\"l\":\"bash\"}],\"e\":null,\"ts\":1700000000000},"
                                "{\"q\":\"second?\",\"r\":null,\"e\":\"Request failed: x\",\"ts\":1700000000000}]}"));
        QCOMPARE(c->threadView(key).size(), 3);
        auto restarted = make();
        await(restarted->init());
        const AiThread t = restarted->threadView(key);
        QCOMPARE(t.size(), 2);
        QVERIFY(t[0]->isAnswered());
        QVERIFY(t[1]->isFailed());
        QVERIFY(restarted->threadView(QStringLiteral("nobody@x:1")).isEmpty());
    }

    void trimmingLimits()
    {
        auto c = make();
        await(c->init());
        for (int i = 0; i < 130; ++i) {
            // Each exchange gets its own millisecond: "big" takes offsets 1 to 130 and t0 to t24
            // take 131 to 155, so even the newest exchange of "big" is older than the other
            // threads.
            m_clock->advanceMs(1);
            c->attachReply(c->addQuestion(QStringLiteral("big"), QStringLiteral("q%1").arg(i)),
                           reply(QStringLiteral("a")));
        }
        for (int t = 0; t < 25; ++t) {
            m_clock->advanceMs(1);
            c->attachReply(c->addQuestion(QStringLiteral("t%1").arg(t), QStringLiteral("q")),
                           reply(QStringLiteral("a")));
        }
        await(c->flush());
        const auto root = nlohmann::json::parse(stored().toStdString());
        // 26 threads exist in memory and 24 are stored, so one of the t threads is left out along
        // with "big".
        QCOMPARE(int(root.size()), 24);
        // The thread with the oldest exchanges ("big") is the one left out.
        QVERIFY(!root.contains("big"));
        // Trimming applies to what is saved; the thread in memory keeps its 130 exchanges.
        QCOMPARE(c->threadView(QStringLiteral("big")).size(), 130);
        // "big" never reaches the stored text here, so the limit per thread is checked by trimming
        // it alone: of 130 exchanges the oldest 10 (q0 to q9) go, and q10 comes first.
        AiThreads one;
        one.obtain(QStringLiteral("big")) = c->threadView(QStringLiteral("big"));
        const AiThreads trimmed = AiConversationStore::trimmed(one);
        QCOMPARE(trimmed.entries.front().second.size(), 120);
        QCOMPARE(trimmed.entries.front().second.first()->question, QStringLiteral("q10"));
    }

    void history()
    {
        auto c = make();
        await(c->init());
        const QString key = QStringLiteral("k");
        for (int i = 0; i < 8; ++i)
            c->attachReply(c->addQuestion(key, QStringLiteral(" q%1 ").arg(i)), reply(QStringLiteral("a%1").arg(i)));
        c->attachError(c->addQuestion(key, QStringLiteral("f1")), QStringLiteral("e"));
        c->attachError(c->addQuestion(key, QStringLiteral("f2")), QStringLiteral("e"));
        const auto h = c->historyMessages(key);
        // Twelve messages are six exchanges of a question and an answer, q2 to q7. The two failed
        // exchanges are newer, yet they are skipped and use up none of the six places. The blanks
        // around each question are stripped too.
        QCOMPARE(h.size(), 12);
        QCOMPARE(h.first(), (AiChatMessage{QStringLiteral("user"), QStringLiteral("q2")}));
        QCOMPARE(h[1], (AiChatMessage{QStringLiteral("assistant"), QStringLiteral("a2")}));
        QCOMPARE(h.last(), (AiChatMessage{QStringLiteral("assistant"), QStringLiteral("a7")}));
        // The single x marks the start of a 1500 character question. The expected 1200 characters
        // hold no x, so the start is what gets cut, and the ellipsis stands at the end.
        const QString longQ = QStringLiteral("x") + QString(1499, QLatin1Char('y'));
        c->attachReply(c->addQuestion(QStringLiteral("long"), longQ), reply(QStringLiteral("ok")));
        QCOMPARE(c->historyMessages(QStringLiteral("long")).first().content,
                 QString(1200, QLatin1Char('y')) + QStringLiteral("\u2026"));
    }

    void loadDropsBadRecords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("threads");
        // Thread "a" loses its only record and disappears with it, leaving "b". Its fractional
        // time 2.9 is cut down to 2, not rounded to 3.
        QTest::newRow("blank question dropped, thread gone")
            << "{\"a\":[{\"q\":\"  "
               "\",\"r\":null,\"e\":\"x\",\"ts\":1}],\"b\":[{\"q\":\"ok\",\"r\":null,\"e\":\"x\",\"ts\":2.9}]}"
            << 1;
        // One bad record costs only itself (here the thread's only one).
        QTest::newRow("string ts costs its record") << "{\"a\":[{\"q\":\"ok\",\"r\":null,\"e\":\"x\",\"ts\":\"1\"}]}" << 0;
        QTest::newRow("not an object") << "[1]" << 0;
        QTest::newRow("not json") << "{" << 0;
    }
    void loadDropsBadRecords()
    {
        QFETCH(QString, text);
        QFETCH(int, threads);
        await(await(PreferencesStore::obtain())->setString(AiConversationStore::key, text));
        const AiThreads got = await(AiConversationStore().loadAll());
        QCOMPARE(int(got.entries.size()), threads);
        // With no thread left there is no front() to read, so the time is checked only in the row
        // that keeps one.
        if (threads == 1)
            QCOMPARE(got.entries.front().second.first()->timestamp, 2);
    }

    // A save that fails (a full disk) is said once, the conversation stays
    // in memory, and the next save that works clears the failure.
    void aFailedSaveIsSaid()
    {
        auto c = make();
        await(c->init());
        QSignalSpy failed(c.get(), &AiConversationController::saveFailed);
        {
            FullDisk full;
            c->attachReply(c->addQuestion(QStringLiteral("k"), QStringLiteral("q1")), reply(QString(200, u'a')));
            c->attachReply(c->addQuestion(QStringLiteral("k"), QStringLiteral("q2")), reply(QString(200, u'b')));
            // The flush has to happen inside this block, while the disk still counts as full; two
            // changed exchanges then give a single saveFailed.
            await(c->flush());
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(c->threadView(QStringLiteral("k")).size(), 2);
        c->attachReply(c->addQuestion(QStringLiteral("k"), QStringLiteral("q3")), reply(QStringLiteral("ok")));
        await(c->flush());
        QCOMPARE(failed.size(), 1);
        QVERIFY(stored().contains(QStringLiteral("q3")));
    }

    // The stored threads arrive while the user has already asked in the same
    // thread: both are kept, stored ones first, a question in both only once.
    void loadArrivingAfterAQuestionMergesTheThread()
    {
        {
            auto first = make();
            await(first->init());
            first->attachReply(first->addQuestion(QStringLiteral("k"), QStringLiteral("old")),
                               reply(QStringLiteral("a")));
            first->attachReply(first->addQuestion(QStringLiteral("k"), QStringLiteral("both")),
                               reply(QStringLiteral("b")));
            await(first->flush());
        }
        struct GatedStore : AiConversationStore {
            std::shared_ptr<PendingResult> gate = std::make_shared<PendingResult>();
            QCoro::Task<AiThreads> loadAll() override
            {
                // The local copy keeps the gate alive in the coroutine frame while it is
                // suspended.
                auto g = gate;
                co_await awaitResult(g);
                AiThreads out = co_await AiConversationStore::loadAll();
                co_return out;
            }
        };
        auto store = std::make_shared<GatedStore>();
        auto c = std::make_shared<AiConversationController>(store, m_clock);
        // A QCoro task starts running at once, so the load is already waiting at the gate when the
        // questions below are asked. Awaiting it here would hang, since the gate opens only
        // further down.
        auto loading = c->init();
        // The clock has not moved, so this "both" matches the stored one in time as well as in
        // text; only the replies differ (b and b2).
        c->attachReply(c->addQuestion(QStringLiteral("k"), QStringLiteral("both")), reply(QStringLiteral("b2")));
        c->attachReply(c->addQuestion(QStringLiteral("k"), QStringLiteral("new")), reply(QStringLiteral("c")));
        store->gate->complete({});
        await(std::move(loading));
        await(c->flush());
        QStringList questions;
        for (const auto& e : c->threadView(QStringLiteral("k")))
            questions << e->question;
        QCOMPARE(questions, (QStringList{"old", "both", "new"}));
        const QString text = stored();
        QVERIFY(text.contains(QStringLiteral("\"old\"")) && text.contains(QStringLiteral("\"new\"")));
        QCOMPARE(text.count(QStringLiteral("\"both\"")), 1);
    }

    void questionBeforeLoadIsMerged()
    {
        {
            auto first = make();
            await(first->init());
            first->attachReply(first->addQuestion(QStringLiteral("k"), QStringLiteral("old")),
                               reply(QStringLiteral("a")));
            // "old" must be on disk before the second controller loads. Leaving the block does not
            // end the first controller, as m_made still holds it.
            await(first->flush());
        }
        auto c = make();
        // Asked before the stored threads arrive.
        auto pending = c->init();
        auto e = c->addQuestion(QStringLiteral("k"), QStringLiteral("new"));
        c->attachReply(e, reply(QStringLiteral("b")));
        await(std::move(pending));
        await(c->flush());
        const AiThread t = c->threadView(QStringLiteral("k"));
        QCOMPARE(t.size(), 2);
        QCOMPARE(t[0]->question, QStringLiteral("old"));
        QCOMPARE(t[1]->question, QStringLiteral("new"));
        QVERIFY(stored().contains(QStringLiteral("\"old\"")) && stored().contains(QStringLiteral("\"new\"")));
        // Clearing removes the key itself, so the stored text is an empty object and not "k" with
        // an empty list.
        c->clear(QStringLiteral("k"));
        await(c->flush());
        QCOMPARE(stored(), QStringLiteral("{}"));
    }
};

// Supplies main() with a QCoreApplication and no GUI. The moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAiConversationController)
#include "test_ai_conversation_controller.moc"

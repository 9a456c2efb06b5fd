#include "features/ai/data/ai_conversation_store.h"

#include "features/logs/data/log_store.h"
#include "test_support.h"

#include <QDir>
#include <QTest>

using namespace tarvik;
using namespace tarvik::test;

class TestAiConversationStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An exchange answered with an empty reply is answered, not pending:
    // it survives a save and a reload, and so does the note of an answer
    // that was stopped. What was sent and the answer so far stay in memory.
    void emptyReplyStaysAnswered()
    {
        AiThreads threads;
        auto e = std::make_shared<AiExchange>();
        e->question = QStringLiteral("why?");
        e->reply = QList<AiReplySegment>{};
        e->timestamp = 1700000000000;
        e->note = QStringLiteral("Stopped.");
        e->sent = AiSentRequest{QStringLiteral("there"), {{QStringLiteral("user"), QStringLiteral("password")}}};
        threads.entries.emplace_back(QStringLiteral("me@box:22"), AiThread{e});
        const AiThreads back =
            AiConversationStore::decode(AiConversationStore::encode(AiConversationStore::trimmed(threads)));
        QCOMPARE(back.entries.size(), size_t(1));
        const AiExchangePtr& got = back.entries.front().second.first();
        QVERIFY(got->isAnswered());
        QVERIFY(got->reply->isEmpty());
        QCOMPARE(got->timestamp, e->timestamp);
        QCOMPARE(got->note, e->note);
        QVERIFY(!got->sent);
        QVERIFY(!AiConversationStore::encode(threads).contains(QStringLiteral("password")));
    }

    // Timestamps a 64-bit time cannot hold make the record unreadable, like
    // any malformed one; ordinary ones read.
    void timestampsOutOfRange_data()
    {
        QTest::addColumn<QString>("ts");
        QTest::addColumn<bool>("readable");
        QTest::newRow("integer") << "1700000000000" << true;
        QTest::newRow("real") << "1700000000000.75" << true;
        QTest::newRow("null") << "null" << true;
        QTest::newRow("1e300") << "1e300" << false;
        QTest::newRow("-1e300") << "-1e300" << false;
        QTest::newRow("above int64") << "18446744073709551615" << false;
        QTest::newRow("string") << "\"soon\"" << false;
    }

    void timestampsOutOfRange()
    {
        QFETCH(QString, ts);
        QFETCH(bool, readable);
        const QString text = QStringLiteral(R"({"me@box:22":[{"q":"a","r":[],"e":null,"ts":%1}]})").arg(ts);
        const AiThreads got = AiConversationStore::decode(text);
        QCOMPARE(got.entries.size(), size_t(readable ? 1 : 0));
    }

    // One malformed record used to spoil the whole read, so the next save
    // wiped every host's history. Now it costs only itself: the other
    // records load, the stored text is kept aside, a warning says so, and the
    // next save keeps everything that could be read.
    void aMalformedRecordCostsOnlyItself()
    {
        QTemporaryDir dir;
        resetServices(dir.path());
        auto log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        installAppLog(log);
        const QString stored = QStringLiteral(
            R"({"a@one:22":[{"q":"first","r":[],"ts":1},{"q":"bad","r":[],"ts":"soon"},{"q":"third","r":[],"ts":3}],)"
            R"("b@two:22":[{"q":"other","r":[],"ts":2}],"c@three:22":"not a list"})");
        {
            auto prefs = await(PreferencesStore::obtain());
            await(prefs->setString(AiConversationStore::key, stored));
        }
        AiConversationStore store;
        const AiThreads loaded = await(store.loadAll());
        QCOMPARE(loaded.entries.size(), size_t(2));
        QCOMPARE(loaded.find(QStringLiteral("a@one:22"))->size(), 2);
        QCOMPARE(loaded.find(QStringLiteral("a@one:22"))->last()->question, QStringLiteral("third"));
        QCOMPARE(loaded.find(QStringLiteral("b@two:22"))->size(), 1);

        const QStringList aside =
            QDir(dir.path()).entryList({AiConversationStore::key + QStringLiteral(".corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QString::fromUtf8(readAll(QDir(dir.path()).filePath(aside.first()))), stored);
        QVERIFY(!log->entries().isEmpty());
        QCOMPARE(log->entries().last().message,
                 QStringLiteral("2 stored conversation records could not be read and were skipped"));

        await(store.saveAll(loaded));
        const AiThreads again = await(store.loadAll());
        QCOMPARE(again.entries.size(), size_t(2));
        installAppLog({});
    }
};

QTEST_GUILESS_MAIN(TestAiConversationStore)
#include "test_ai_conversation_store.moc"

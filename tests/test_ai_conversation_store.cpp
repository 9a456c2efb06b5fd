#include "features/ai/data/ai_conversation_store.h"

#include <QTest>

using namespace tarvik;

class TestAiConversationStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An exchange answered with an empty reply is answered, not pending:
    // it survives a save and a reload.
    void emptyReplyStaysAnswered()
    {
        AiThreads threads;
        auto e = std::make_shared<AiExchange>();
        e->question = QStringLiteral("why?");
        e->reply = QList<AiReplySegment>{};
        e->timestamp = 1700000000000;
        threads.entries.emplace_back(QStringLiteral("me@box:22"), AiThread{e});
        const AiThreads back =
            AiConversationStore::decode(AiConversationStore::encode(AiConversationStore::trimmed(threads)));
        QCOMPARE(back.entries.size(), size_t(1));
        const AiExchangePtr& got = back.entries.front().second.first();
        QVERIFY(got->isAnswered());
        QVERIFY(got->reply->isEmpty());
        QCOMPARE(got->timestamp, e->timestamp);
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
};

QTEST_GUILESS_MAIN(TestAiConversationStore)
#include "test_ai_conversation_store.moc"

// The streamed-reply reader on its own: events however the bytes are cut,
// the ways a server marks the end or an error, and what it passes over.
#include "features/ai/domain/chat_stream_reader.h"

#include <QDir>
#include <QTest>

using namespace tarvik;

namespace {
// Feeds the body in pieces of step bytes, the last one shorter if need be: 10 bytes with step 3
// are cut at 0, 3, 6 and 9. The step must be above zero or the loop would not advance. An empty
// body feeds nothing and goes straight to finish().
ChatStreamReader read(const QByteArray& body, qsizetype step)
{
    ChatStreamReader reader;
    for (qsizetype at = 0; at < body.size(); at += step)
        reader.feed(QByteArrayView(body).sliced(at, std::min(step, body.size() - at)));
    // Tells the reader that no more bytes will come. The row "no blank line at the end" depends on
    // it, as its last event is not closed by an empty line.
    reader.finish();
    return reader;
}
} // namespace

class TestChatStreamReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streams_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("error");
        // The accented letter takes two bytes in UTF-8 and the check mark below three, so small
        // steps cut through the middle of a character.
        const QByteArray a = R"(data: {"choices":[{"delta":{"content":"Hé"}}]})";
        const QByteArray b = R"(data: {"choices":[{"delta":{"content":" ✓"}}]})";
        // A stream counts as done through [DONE] or a finish reason. One that merely stops, as in
        // the next rows, keeps its text but is not done.
        QTest::newRow("LF") << a + "\n\n" + b + "\n\ndata: [DONE]\n\n" << "Hé ✓" << true << 0 << "";
        QTest::newRow("CR LF") << a + "\r\n\r\n" + b + "\r\n\r\n" << "Hé ✓" << false << 0 << "";
        QTest::newRow("CR") << a + "\r\r" + b + "\r\r" << "Hé ✓" << false << 0 << "";
        QTest::newRow("no blank line at the end") << a + "\n\n" + b << "Hé ✓" << false << 0 << "";
        QTest::newRow("BOM, comments, other fields")
            << "\xEF\xBB\xBF: hello\n\nevent: delta\nid: 1\nretry: 10\n" + a + "\n\n" << "Hé" << false << 0 << "";
        QTest::newRow("data over two lines")
            << QByteArray("data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"x\"}}]}\n\n") << "x" << false << 0
            << "";
        QTest::newRow("finish reason") << a + "\n\ndata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n"
                                       << "Hé" << true << 0 << "";
        QTest::newRow("whole message") << QByteArray("data: {\"choices\":[{\"message\":{\"content\":\"all\"}}]}\n\n")
                                       << "all" << false << 0 << "";
        // One event is not JSON and the other is JSON but not an object; both are counted, and the
        // good event between them is still read. Events that are well formed but carry no text, as
        // in the next row, are not counted.
        QTest::newRow("malformed counted") << "data: {oops\n\n" + a + "\n\ndata: 42\n\n" << "Hé" << false << 2 << "";
        QTest::newRow("bookkeeping passed over")
            << QByteArray("data: {\"usage\":{\"total_tokens\":3}}\n\ndata: {\"choices\":[]}\n\n") << "" << false << 0
            << "";
        QTest::newRow("error object") << QByteArray("data: {\"error\":{\"message\":\"overloaded\"}}\n\n") << "" << false
                                      << 0 << "overloaded";
        QTest::newRow("non-string content") << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n")
                                            << "" << false << 0 << "";
    }
    // The same answer for every way of cutting the body into pieces.
    void streams()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(bool, done);
        QFETCH(int, skipped);
        QFETCH(QString, error);
        // The first step is larger than the body and delivers it whole. Step 1 also separates CR
        // from LF and splits each marker and key.
        for (qsizetype step : {body.size() + 1, qsizetype{1}, qsizetype{2}, qsizetype{3}, qsizetype{7}}) {
            const ChatStreamReader r = read(body, step);
            QCOMPARE(r.text(), text);
            QCOMPARE(r.isDone(), done);
            QCOMPARE(r.skippedEvents(), skipped);
            // No error and an empty message compare alike here, so rows without an error expect
            // "".
            QCOMPARE(r.error().value_or(QString()), error);
        }
    }

    // A line that never ends, or an event larger than the bound, is skipped
    // without being held; the events after it still count.
    void oversizedIsSkippedNotHeld()
    {
        ChatStreamReader r;
        const QByteArray chunk(64 * 1024, 'x');
        r.feed("data: ");
        for (int i = 0; i < 20; ++i) // 1.25 MB without a line end
            r.feed(chunk);
        // The empty line closes the oversized event, which counts as one skipped event however
        // many chunks it came in. The next event ends with its own empty line, so finish() is not
        // needed.
        r.feed("\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n");
        QCOMPARE(r.text(), QStringLiteral("after"));
        QCOMPARE(r.skippedEvents(), 1);
    }

    // What the fuzzer found (and its seeds), read again the way it reads them.
    void fuzzFindingsReplay()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/chat_stream"));
        const QStringList files = dir.entryList(QDir::Files);
        // A wrong or empty directory fails here instead of passing with nothing read.
        QVERIFY(!files.isEmpty());
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray input = f.readAll();
            if (input.isEmpty())
                continue;
            const QByteArray body = input.mid(1);
            const ChatStreamReader whole = read(body, body.size() + 1);
            // The first byte of an input chooses the step, from 1 to 7, and the rest is the body:
            // a first byte of 10 gives 1 + 10 % 7 = 4. The cast is needed where char is signed, as
            // 0xFF would be -1 and give step 0, which never ends. No expected text is stored; the
            // pieces must simply agree with the whole.
            const ChatStreamReader pieces = read(body, 1 + static_cast<unsigned char>(input[0]) % 7);
            QCOMPARE(pieces.text(), whole.text());
            QCOMPARE(pieces.events(), whole.events());
            QCOMPARE(pieces.skippedEvents(), whole.skippedEvents());
        }
    }
};

QTEST_APPLESS_MAIN(TestChatStreamReader)
#include "test_chat_stream_reader.moc"

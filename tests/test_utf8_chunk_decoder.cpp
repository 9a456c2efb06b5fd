/*
 * Checks that UTF-8 text arriving in pieces decodes to the same text as when it arrives whole. The
 * decoder holds an unfinished sequence between add() calls, so each case feeds its chunks in order
 * to one decoder. A table fixes the output of each chunk and the bytes still held at the end; a
 * second test cuts one mixed text at random places.
 */
#include "core/util/utf8_chunk_decoder.h"

#include <QRandomGenerator>
#include <QTest>

using namespace tarvik;

class TestUtf8ChunkDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Chunks separated by "|" in hex; expected outputs per chunk.
    void chunks_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<int>("pendingAtEnd");
        // The euro sign is E2 82 AC: two bytes give no output yet, and the third brings the whole
        // character.
        QTest::newRow("euro split 2+1") << QList<QByteArray>{"\xE2\x82", "\xAC"} << QStringList{"", "\u20AC"} << 0;
        QTest::newRow("emoji split 3+1") << QList<QByteArray>{"\xF0\x9F\x98", "\x80"}
                                         << QStringList{"", QString::fromUtf8("\xF0\x9F\x98\x80")} << 0;
        QTest::newRow("lone continuation") << QList<QByteArray>{"\x80"} << QStringList{"\uFFFD"} << 0;
        // 28 is an opening parenthesis and cannot continue C3. Only the C3 is replaced, and the
        // parenthesis survives.
        QTest::newRow("C3 28") << QList<QByteArray>{"\xC3\x28"} << QStringList{"\uFFFD("} << 0;
        // F8 cannot begin a valid sequence, so it is replaced at once and not held.
        QTest::newRow("F8 never completes") << QList<QByteArray>{"\xF8"} << QStringList{"\uFFFD"} << 0;
        QTest::newRow("empty chunk keeps pending")
            << QList<QByteArray>{"a\xE2", "", "\x82\xAC"} << QStringList{"a", "", "\u20AC"} << 0;
        QTest::newRow("complete chunk leaves nothing") << QList<QByteArray>{"h\xC3\xA9"} << QStringList{"h\u00E9"} << 0;
        // F0 announces four bytes and two have come, so two remain pending.
        QTest::newRow("held at end") << QList<QByteArray>{"ok\xF0\x9F"} << QStringList{"ok"} << 2;
        QTest::newRow("byte at a time") << QList<QByteArray>{"\xE2", "\x82", "\xAC", "!"}
                                        << QStringList{"", "", "\u20AC", "!"} << 0;
    }
    void chunks()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, outputs);
        QFETCH(int, pendingAtEnd);
        Utf8ChunkDecoder d;
        for (int i = 0; i < chunks.size(); ++i)
            QCOMPARE(d.add(chunks[i]), outputs[i]);
        QCOMPARE(d.pendingSize(), pendingAtEnd);
    }

    void randomSplitsGiveTheSameText()
    {
        const QByteArray all = QStringLiteral("ascii \u00E9\u20AC \U0001F600 \u4E2D\u6587 end").toUtf8();
        // The fixed seed repeats the same cuts on each run.
        QRandomGenerator rng(7);
        for (int round = 0; round < 200; ++round) {
            Utf8ChunkDecoder d;
            QString out;
            qsizetype at = 0;
            while (at < all.size()) {
                // The upper bound is excluded, so pieces are 1 to 4 bytes long and can cut inside
                // the four-byte emoji.
                const int len = rng.bounded(1, 5);
                out += d.add(all.mid(at, len));
                at += len;
            }
            QCOMPARE(out, QString::fromUtf8(all));
        }
        QCOMPARE(encodeToBytes(QStringLiteral("\u20AC")), QByteArray("\xE2\x82\xAC"));
    }
};

QTEST_GUILESS_MAIN(TestUtf8ChunkDecoder)
#include "test_utf8_chunk_decoder.moc"

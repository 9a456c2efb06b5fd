// Differential test of the terminal's own screen: TerminalEmulator (libvterm's
// state machine writing into TerminalScreen) against a reference terminal
// built the way the emulator used to be, on libvterm's own screen layer
// (the reference library, symbols renamed ref_*): its lines pushed to and
// popped from the same kind of scrollback, its cells converted to the
// view's cells. Both get the same streams in the same chunks; after every
// chunk the cursor, the screen's cells and the newest scrollback lines must
// agree, and the whole scrollback at the end of each stream.

#include "reference_terminal.h"
#include "terminal_screen_ops.h"
#include "terminal_streams.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace tarvik;
using namespace tarvik::test;

class TestTerminalScreen : public QObject {
    Q_OBJECT
private slots:
    void sameCellsInChunks_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        for (const auto& [name, stream] : test::streams()) {
            QTest::newRow(("80x24 " + name).constData()) << stream << 24 << 80;
            QTest::newRow(("40x10 " + name).constData()) << stream << 10 << 40;
        }
    }
    void sameCellsInChunks()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, rows);
        QFETCH(int, cols);
        // Every byte a chunk of its own (the first 3000 bytes), then chunks
        // of odd sizes through the whole stream.
        for (int chunk : {1, 7, 61, 4096}) {
            Pair pair(cols, rows);
            const qsizetype end = chunk == 1 ? std::min<qsizetype>(stream.size(), 3000) : stream.size();
            for (qsizetype at = 0; at < end; at += chunk) {
                pair.write(stream.mid(at, chunk));
                const QString diff = pair.difference(3);
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("chunk %1, after byte %2: %3").arg(chunk).arg(at).arg(diff)));
            }
            const QString diff = pair.difference(-1);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("chunk %1 at the end: %2").arg(chunk).arg(diff)));
        }
    }

    // Lines go to the scrollback and come back as the screen shrinks and
    // grows, with the cursor where the content took it.
    void sameCellsAcrossResizes()
    {
        Pair pair(80, 24);
        int step = 0;
        for (const auto& [name, stream] : test::streams()) {
            pair.write(stream);
            QVERIFY2(pair.difference(-1).isEmpty(), qPrintable(name + " " + pair.difference(-1)));
            static const int sizes[][2] = {{40, 10}, {100, 30}, {80, 24}, {200, 5}, {20, 60}, {80, 24}, {1, 1}, {81, 25}};
            pair.resize(sizes[step % 8][0], sizes[step % 8][1]);
            ++step;
            QVERIFY2(pair.difference(-1).isEmpty(), qPrintable(QStringLiteral("after resize %1: ").arg(step) + pair.difference(-1)));
        }
    }

    void sameCellsOnRandomStreams()
    {
        QRandomGenerator rng(20261216);
        for (int round = 0; round < 60; ++round) {
            Pair pair(10 + rng.bounded(120), 5 + rng.bounded(30));
            const QByteArray stream = test::randomStream(rng, 6000);
            for (qsizetype at = 0; at < stream.size();) {
                const int chunk = 1 + rng.bounded(300);
                pair.write(stream.mid(at, chunk));
                at += chunk;
                // (libvterm's screen pushes the alternate screen's rows when
                // the main screen shrinks under it; ours pushes the main
                // screen's own, so resizes are compared on the main screen.)
                if (rng.bounded(30) == 0 && !pair.onAlternateScreen())
                    pair.resize(5 + rng.bounded(150), 3 + rng.bounded(40));
                const QString diff = pair.difference(5);
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("round %1, byte %2: %3").arg(round).arg(at).arg(diff)));
            }
            const QString diff = pair.difference(-1);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("round %1 at the end: %2").arg(round).arg(diff)));
        }
    }

    // Every input the differential fuzzer kept still gives the same screens.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/terminal_screen"));
        const QStringList files = dir.entryList(QDir::Files);
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            const QString diff =
                fuzz::compareScreens(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
            QVERIFY2(diff.isEmpty(), qPrintable(name + QStringLiteral(": ") + diff));
        }
    }
};

QTEST_APPLESS_MAIN(TestTerminalScreen)
#include "test_terminal_screen.moc"

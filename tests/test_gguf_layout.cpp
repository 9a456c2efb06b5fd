/*
 * Tests the reader that works out from a GGUF header where the tensor data begins and ends, and so
 * whether a file of a given size is whole. GgufLayout::read() pulls its bytes through a callback,
 * which readBytes() serves from memory, so damaged headers can be built on the spot by header() or
 * by hand. A result carries either a layout or a problem text, and the tests check one or the
 * other. Real files written by ggml and the kept fuzz inputs complete the picture.
 */
#include "features/ai/domain/gguf_layout.h"

#include "gguf_test_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tarvik;
using namespace tarvik::test;

namespace {
GgufLayout::Result readBytes(const QByteArray& bytes)
{
    return GgufLayout::read([&bytes](quint64 offset, qint64 length) {
        // The bounds are compared as unsigned numbers before the cast, since a huge offset from a
        // damaged header would turn negative as qsizetype. Near the end mid() returns fewer bytes
        // than asked, which is how the reader sees a cut file.
        return offset >= static_cast<quint64>(bytes.size()) ? QByteArray()
                                                            : bytes.mid(static_cast<qsizetype>(offset), length);
    });
}

// A header with one tensor of the given dimensions and type.
QByteArray header(QList<quint64> dims, quint32 type, quint64 offset = 0, quint32 version = 3)
{
    QByteArray h = "GGUF";
    appendLe(h, version, 4);
    appendLe(h, 1, 8);
    appendLe(h, 0, 8);
    appendString(h, "t");
    appendLe(h, static_cast<quint64>(dims.size()), 4);
    for (quint64 d : dims)
        appendLe(h, d, 8);
    appendLe(h, type, 4);
    appendLe(h, offset, 8);
    return h;
}
} // namespace

class TestGgufLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Files written by ggml's own GGUF writer (the test models made at build
    // time) read as whole, at exactly their size.
    void ggmlsOwnFilesAreWhole()
    {
        const QString model = qEnvironmentVariable("TARVIK_TINY_MODEL");
        // Without the variable there are no models to read, so the test is skipped, not failed.
        if (model.isEmpty())
            QSKIP("built without the on-device library's test models");
        for (const QFileInfo& file : QFileInfo(model).dir().entryInfoList({QStringLiteral("*.gguf")}, QDir::Files)) {
            const GgufLayout::Result r = GgufLayout::readFile(file.filePath());
            QVERIFY2(r.layout, qPrintable(file.fileName() + QStringLiteral(": ") + r.problem));
            QVERIFY2(r.layout->isComplete(static_cast<quint64>(file.size())),
                     qPrintable(QStringLiteral("%1: %2 bytes, data to %3")
                                    .arg(file.fileName())
                                    .arg(file.size())
                                    .arg(r.layout->dataEnd)));
            // One byte less must count as incomplete, which pins the computed end to the exact
            // file size.
            QVERIFY(!r.layout->isComplete(static_cast<quint64>(file.size()) - 1));
        }
    }

    void aWrittenFileIsWhole()
    {
        const QByteArray file = ggufFile(4096);
        const GgufLayout::Result r = readBytes(file);
        QVERIFY2(r.layout, qPrintable(r.problem));
        QCOMPARE(r.layout->dataEnd, quint64(file.size()));
        // 32 bytes is the GGUF default alignment for tensor data.
        QCOMPARE(r.layout->dataOffset % 32, quint64(0));
        QVERIFY(r.layout->isComplete(4096));
        QVERIFY(!r.layout->isComplete(4095));
        // Surplus bytes are refused as well: a whole file has exactly the computed size, not at
        // least that size.
        QVERIFY(!r.layout->isComplete(4096 + 32));
    }

    void damagedHeadersSayWhy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not gguf") << QByteArray("<html>") << "not a GGUF file";
        // Too short even for the magic, so it counts as cut, while "<html>" has enough bytes to be
        // recognised as something else.
        QTest::newRow("empty") << QByteArray() << "the header is cut short";
        QTest::newRow("cut in the header") << ggufFile(4096).left(40) << "the header is cut short";
        QTest::newRow("version 1") << header({32}, 0, 0, 1) << "GGUF version 1 is not supported";
        QTest::newRow("unknown type") << header({32}, 5) << "a tensor has the unknown type 5";
        QTest::newRow("no dimensions") << header({}, 0) << "a tensor has 0 dimensions";
        QTest::newRow("five dimensions") << header({1, 1, 1, 1, 1}, 0) << "a tensor has 5 dimensions";
        // 2^40 * 2^40 is 2^80; in 64 bits the product would wrap to 0 and look like an empty
        // tensor.
        QTest::newRow("overflowing dimensions") << header({quint64(1) << 40, quint64(1) << 40}, 0)
                                                << "a tensor is larger than any file";
        QTest::newRow("blocks that do not fit") << header({33}, 2) << "a tensor's size does not fit";
        // The offset is 2^64 - 9, so adding a data size of 9 bytes or more would wrap round to a
        // small, believable end.
        QTest::newRow("offset at the end of numbers") << header({32}, 0, ~quint64(0) - 8)
                                                      << "a tensor is larger than any file";
        QByteArray many = "GGUF";
        appendLe(many, 3, 4);
        // 2^40 entries are claimed but none follow. The reader has to refuse the count itself
        // instead of looping or reserving memory for it.
        appendLe(many, quint64(1) << 40, 8);
        appendLe(many, 0, 8);
        QTest::newRow("a trillion tensors") << many << "the header counts more entries";
        QByteArray longName = "GGUF";
        appendLe(longName, 3, 4);
        appendLe(longName, 0, 8);
        appendLe(longName, 1, 8);
        // No tensors and one metadata entry, whose name claims 2^50 bytes; the length must be
        // refused before anything of that size is asked for.
        appendLe(longName, quint64(1) << 50, 8);
        QTest::newRow("a petabyte of name") << longName << "a name in the header is longer";
    }
    void damagedHeadersSayWhy()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        const GgufLayout::Result r = readBytes(bytes);
        QVERIFY(!r.layout);
        // Only the beginning is compared, so a row may give just the first part of a longer
        // message.
        QVERIFY2(r.problem.startsWith(problem), qPrintable(r.problem));
    }

    // Every input the fuzzer kept, replayed.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/gguf_layout"));
        const QStringList files = dir.entryList(QDir::Files);
        // A wrong or unset data directory would leave the loop with nothing to do, and the test
        // would pass without reading a single input.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The inputs need not be valid. Each must end in a layout or in a stated problem, and
            // must not crash the reader.
            const GgufLayout::Result r = readBytes(f.readAll());
            QVERIFY(r.layout || !r.problem.isEmpty());
        }
    }
};

QTEST_APPLESS_MAIN(TestGgufLayout)
#include "test_gguf_layout.moc"

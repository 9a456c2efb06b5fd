/*
 * Checks the texts and figures shown for a model download: progress lines, speed and time left,
 * and the built-in list of models. The text functions depend on their arguments alone.
 * DownloadRateMeter keeps samples between calls, so in its test the order of the add() calls
 * matters.
 */
#include "features/ai/domain/download_progress.h"
#include "features/ai/domain/gguf_model_info.h"

#include <QTest>

using namespace tarvik;

class TestDownloadProgress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("line");
        const qint64 mib = 1048576;
        // A total of 0 means that the size is unknown, and the line then leaves out the second
        // figure.
        QTest::newRow("unknown total") << "downloading" << 0.4237 << qint64(189.5 * mib) << qint64(0)
                                       << "Downloading... 42% (189.5 MB)";
        QTest::newRow("known total") << "downloading" << 0.5 << 100 * mib << 200 * mib
                                     << "Downloading... 50% (100.0 MB / 200.0 MB)";
        // One byte is a known total, however small, so the second figure is printed even though it
        // rounds to 0.0 MB.
        QTest::newRow("total of one byte")
            << "downloading" << 0.0 << qint64(0) << qint64(1) << "Downloading... 0% (0.0 MB / 0.0 MB)";
        // 0.995 is 99.5 percent and is shown as 100%, while 0.4237 in the first row goes down to
        // 42%.
        QTest::newRow("rounds half up") << "downloading" << 0.995 << 10 * mib << qint64(0)
                                        << "Downloading... 100% (10.0 MB)";
        QTest::newRow("paused") << "paused" << 0.4237 << qint64(189.5 * mib) << qint64(0)
                                << "Paused (42% - 189.5 MB saved)";
        QTest::newRow("partial 10 MiB") << "partial" << 0.0 << 10 * mib << qint64(0)
                                        << "Partial download saved: 10.0 MB";
        QTest::newRow("partial 1 byte") << "partial" << 0.0 << qint64(1) << qint64(0)
                                        << "Partial download saved: 0.0 MB";
    }

    void lines()
    {
        QFETCH(QString, kind);
        QFETCH(double, fraction);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, line);
        // The status is the same for every row, because kind picks the function to call.
        const DownloadProgress p{QStringLiteral("m.gguf"), fraction, received, total, DownloadStatus::downloading, {}};
        if (kind == QLatin1String("downloading"))
            QCOMPARE(downloadingLine(p), line);
        else if (kind == QLatin1String("paused"))
            QCOMPARE(pausedLine(p), line);
        else
            QCOMPARE(partialLine(received), line);
    }

    void rateAndTimeLeft()
    {
        DownloadRateMeter meter;
        // add() takes a time in milliseconds and the bytes received so far in total, not the
        // amount since the last call.
        meter.add(0, 0);
        meter.add(500, 1048576);
        QVERIFY(!meter.bytesPerSecond()); // under a second of samples
        meter.add(1000, 2 * 1048576);
        QCOMPARE(*meter.bytesPerSecond(), 2.0 * 1048576);
        QCOMPARE(speedText(*meter.bytesPerSecond()), QStringLiteral("2.0 MB/s"));
        // 10 MiB are left at 2 MiB per second, which makes 5 seconds.
        QCOMPARE(*meter.secondsLeft(2 * 1048576, 12 * 1048576), 5);
        QVERIFY(!meter.secondsLeft(2 * 1048576, 0)); // unknown total
        // The window slides: old samples stop counting.
        for (qint64 t = 2000; t <= 12000; t += 1000)
            meter.add(t, 2 * 1048576 + (t - 1000) * 100);
        // The loop adds 100000 bytes per second from t = 2000 on. The rate is exactly that once
        // the fast first second has left the window. Divided by 1024 it is 97.7, shown as 98 KB/s.
        QCOMPARE(*meter.bytesPerSecond(), 100000.0);
        QCOMPARE(speedText(100000.0), QStringLiteral("98 KB/s"));
        // A restart from zero starts a new measurement.
        meter.add(13000, 0);
        // The byte count went down, so the earlier samples are dropped, and the single new one
        // gives no rate yet.
        QVERIFY(!meter.bytesPerSecond());
        // A stalled transfer gives no time at all rather than years.
        DownloadRateMeter stalled;
        stalled.add(0, 100);
        stalled.add(5000, 100);
        // Nothing arrived in five seconds, so the rate is zero and no time can be worked out from
        // it.
        QVERIFY(!stalled.secondsLeft(100, qint64(1) << 40));
    }

    void timeLeftTexts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << qint64(45) << "45 s left";
        QTest::newRow("minutes") << qint64(130) << "2 min 10 s left";
        // 3900 seconds are one hour and 300 seconds, that is 5 minutes, padded to 05. From an hour
        // up the seconds are left out.
        QTest::newRow("hours") << qint64(3900) << "1 h 05 min left";
    }

    void timeLeftTexts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(timeLeftText(seconds), text);
    }

    void catalog()
    {
        const QList<GgufModelInfo>& c = ggufModelCatalog();
        QCOMPARE(c.size(), 4);
        QCOMPARE(c.first().id, QStringLiteral("qwen2.5-coder-0.5b"));
        QVERIFY(c.first().description.contains(QChar(0x2014)));
        // Stored names differ from the URL's last element for two entries.
        QCOMPARE(c.at(2).fileName, QStringLiteral("llama-3.2-3b-instruct-q4_k_m.gguf"));
        QVERIFY(c.at(2).url.endsWith(QStringLiteral("/Llama-3.2-3B-Instruct-Q4_K_M.gguf")));
        for (const GgufModelInfo& m : c) {
            QVERIFY(m.url.startsWith(QStringLiteral("https://huggingface.co/")));
            // Compares addresses: the lookup must return the catalog's own entry and not a copy.
            // Two entries with the same file name would fail here too, as one of them would get
            // the other's address.
            QCOMPARE(catalogModelForFile(m.fileName), &m);
        }
        QVERIFY(!catalogModelForFile(QStringLiteral("other.gguf")));
    }
};

QTEST_GUILESS_MAIN(TestDownloadProgress)
#include "test_download_progress.moc"

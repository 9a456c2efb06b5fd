#include "core/util/local_timestamp.h"

#include <QDateTime>
#include <QTest>

using namespace tarvik;

class TestLocalTimestamp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("millis") << QStringLiteral("2025-03-14T09:26:53.589");
        QTest::newRow("micros") << QStringLiteral("2025-03-14T09:26:53.589793");
        QTest::newRow("zero millis") << QStringLiteral("2025-01-01T00:00:00.000");
        QTest::newRow("sub-milli only") << QStringLiteral("2025-01-01T00:00:00.000001");
        QTest::newRow("early year") << QStringLiteral("0999-12-31T23:59:59.999");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const auto micros = parseIsoMicros(text);
        QVERIFY(micros.has_value());
        QCOMPARE(formatLocalIso(*micros), text);
        QCOMPARE(formatLocalIso(*micros).mid(11, 12), text.mid(11, 12));
    }

    void parsesOtherForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedLocal");
        QTest::newRow("date only") << "2025-03-14"
                                   << "2025-03-14T00:00:00.000";
        QTest::newRow("space separator") << "2025-03-14 09:26:53.5"
                                         << "2025-03-14T09:26:53.500";
        QTest::newRow("no seconds") << "2025-03-14T09:26"
                                    << "2025-03-14T09:26:00.000";
        QTest::newRow("nanos cut") << "2025-03-14T09:26:53.123456789"
                                   << "2025-03-14T09:26:53.123456";
        const QDateTime utc(QDate(2025, 3, 14), QTime(9, 26, 53, 1), Qt::UTC);
        QTest::newRow("utc") << "2025-03-14T09:26:53.001Z"
                             << utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    }
    void parsesOtherForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expectedLocal);
        const auto micros = parseIsoMicros(text);
        QVERIFY(micros.has_value());
        QCOMPARE(formatLocalIso(*micros), expectedLocal);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("words") << QStringLiteral("yesterday");
        QTest::newRow("bad month") << QStringLiteral("2025-13-01T00:00:00");
        QTest::newRow("bad hour") << QStringLiteral("2025-01-01T25:00:00");
        QTest::newRow("trailing junk") << QStringLiteral("2025-01-01T00:00:00.000abc");
    }
    void rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!parseIsoMicros(text).has_value());
    }
};

QTEST_GUILESS_MAIN(TestLocalTimestamp)
#include "test_local_timestamp.moc"

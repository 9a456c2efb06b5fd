#include "features/logs/data/log_store.h"

#include "core/util/file_io.h"
#include "core/util/known_secrets.h"
#include "core/util/local_timestamp.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QSignalSpy>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// 2025-03-14T09:26:53.589793 local.
qint64 fixedNow()
{
    return *parseIsoMicros(QStringLiteral("2025-03-14T09:26:53.589793"));
}

LogEntry entry(int n, LogLevel level = LogLevel::info, std::optional<QString> details = std::nullopt)
{
    return LogEntry{QString::number(n),           fixedNow() + n, level, QStringLiteral("T"),
                    QStringLiteral("m%1").arg(n), details};
}
} // namespace

class TestLogStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<FakeClock> m_clock;

    std::unique_ptr<LogStore> makeStore(std::optional<QString> dir = std::nullopt)
    {
        m_clock = std::make_shared<FakeClock>(fixedNow());
        auto platform = std::make_shared<FakePlatform>(dir ? dir : std::optional<QString>(m_dir.path()));
        return std::make_unique<LogStore>(platform, m_clock);
    }
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(path(LogStore::logsFileName));
        QFile::remove(path(LogStore::crashFileName));
    }

    void appendingBeyondCapDropsExactlyTheOldest()
    {
        auto store = makeStore();
        for (int i = 0; i < 300; ++i)
            store->record(entry(i));
        QCOMPARE(store->entries().size(), 300);
        QCOMPARE(store->entries().first().id, QStringLiteral("0"));
        store->record(entry(300));
        QCOMPARE(store->entries().size(), 300);
        QCOMPARE(store->entries().first().id, QStringLiteral("1"));
        QCOMPARE(store->entries().last().id, QStringLiteral("300"));
    }

    void longFileLoadsWholeAndIsTrimmedAtNextRecord()
    {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (int i = 0; i < 350; ++i)
            array.push_back(entry(i).toJson());
        writeAll(path(LogStore::logsFileName), QByteArray::fromStdString(array.dump()));
        auto store = makeStore();
        await(store->init());
        QCOMPARE(store->entries().size(), 350);
        store->info(QStringLiteral("next"), QStringLiteral("SYSTEM"));
        QCOMPARE(store->entries().size(), 300);
        QCOMPARE(store->entries().last().message, QStringLiteral("next"));
    }

    void readsEntryObjectsTolerantly_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("loadTime");
        QTest::addColumn<QString>("details");
        QTest::newRow("empty object") << QByteArray("{}") << "APP"
                                      << "info"
                                      << "" << true << QString();
        QTest::newRow("nulls") << QByteArray(R"({"id":null,"timestamp":null,"tag":null,"message":null,"details":null})")
                               << "APP"
                               << "info"
                               << "" << true << QString();
        QTest::newRow("unknown level") << QByteArray(R"({"level":"fatal","tag":"SSH"})") << "SSH"
                                       << "info"
                                       << "" << true << QString();
        QTest::newRow("level of other type") << QByteArray(R"({"level":3})") << "APP"
                                             << "info"
                                             << "" << true << QString();
        QTest::newRow("bad timestamp") << QByteArray(R"({"timestamp":"not a time","level":"warning"})") << "APP"
                                       << "warning"
                                       << "" << true << QString();
        QTest::newRow("complete") << QByteArray(
            R"({"id":"7","timestamp":"2024-01-02T03:04:05.006","level":"crash","tag":"CRASH","message":"boom","details":"a\nb"})")
                                  << "CRASH"
                                  << "crash"
                                  << "boom" << false << "a\nb";
    }
    void readsEntryObjectsTolerantly()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, tag);
        QFETCH(QString, level);
        QFETCH(QString, message);
        QFETCH(bool, loadTime);
        QFETCH(QString, details);
        writeAll(path(LogStore::logsFileName), "[" + object + ", 42, \"skip\"]");
        auto store = makeStore();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[LogStore\\] Failed to load persisted logs: ")));
        await(store->init());
        // The two elements that are not entries are said, not dropped silently.
        QCOMPARE(store->entries().size(), 2);
        QVERIFY(store->entries().last().message.startsWith(QStringLiteral("2 stored log entries")));
        const LogEntry e = store->entries().first();
        QVERIFY(!e.id.isEmpty());
        QCOMPARE(e.tag, tag);
        QCOMPARE(logLevelName(e.level), level);
        QCOMPARE(e.message, message);
        QCOMPARE(e.details.value_or(QString()), details);
        if (loadTime)
            QCOMPARE(e.timestampMicros, fixedNow());
        else
            QCOMPARE(e.isoTimestamp(), QStringLiteral("2024-01-02T03:04:05.006"));
    }

    // One unreadable entry, or a damaged file, costs only what cannot be
    // read: the entries before and after it load, a warning says how many
    // were skipped, and the original file is kept aside.
    void unreadableEntriesAreSkippedNotTheLog_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("skipped");
        QTest::newRow("wrongly typed entry in the middle")
            << QByteArray(R"([{"message":"a"},{"message":5},{"message":"b"}])") << QStringList{"a", "b"} << 1;
        QTest::newRow("file cut short") << QByteArray(
            R"([{"message":"a"},{"message":"b \"quoted\" }"},{"message":"c","ta)")
                                        << QStringList{"a", "b \"quoted\" }"} << 1;
        QTest::newRow("garbage between entries")
            << QByteArray(R"([{"message":"a"},#!{"message":"b"}])") << QStringList{"a", "b"} << 1;
        QTest::newRow("not JSON at all") << QByteArray("\x01garbage") << QStringList{} << 1;
        QTest::newRow("an object, not a list") << QByteArray(R"({"not":"an array"})") << QStringList{} << 1;
        QTest::newRow("deep nesting") << QByteArray(20000, '[') + QByteArray(20000, ']') << QStringList{} << 1;
        QTest::newRow("a list inside the list")
            << QByteArray(R"([{"message":"a"},[{"message":"b"}]])") << QStringList{"a"} << 1;
    }

    void unreadableEntriesAreSkippedNotTheLog()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, kept);
        QFETCH(int, skipped);
        for (const QString& old : QDir(m_dir.path()).entryList({QStringLiteral("*.corrupt-*")}))
            QFile::remove(path(old));
        writeAll(path(LogStore::logsFileName), file);
        auto store = makeStore();
        QSignalSpy changed(store.get(), &LogStore::changed);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[LogStore\\] Failed to load persisted logs: ")));
        await(store->init());
        QVERIFY(store->isLoaded());
        QStringList messages;
        for (const LogEntry& e : store->entries())
            messages << e.message;
        QVERIFY(!messages.isEmpty());
        const QString last = messages.takeLast();
        QCOMPARE(messages, kept);
        QVERIFY2(last.startsWith(QString::number(skipped) + QStringLiteral(" stored log entr")), qPrintable(last));
        QCOMPARE(store->entries().last().level, LogLevel::warning);
        const QStringList aside = QDir(m_dir.path()).entryList({QStringLiteral("app_logs.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(path(aside.first())), file);
    }

    // A full disk never costs the log on disk: the old file stays whole, the
    // failure is announced once, and the next write that works replaces it.
    void fullDiskKeepsTheOldLogAndSaysSo()
    {
        auto store = makeStore();
        await(store->init());
        store->info(QStringLiteral("first"), QStringLiteral("T"));
        QSignalSpy persisted(store.get(), &LogStore::logsPersisted);
        QVERIFY(persisted.wait(3000));
        const QByteArray good = readAll(path(LogStore::logsFileName));
        QVERIFY(good.contains("first"));

        QSignalSpy failed(store.get(), &LogStore::persistFailed);
        {
            FullDisk full;
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[LogStore\\] Failed to persist logs: ")));
            store->info(QStringLiteral("second"), QStringLiteral("T"));
            QVERIFY(failed.wait(3000));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[LogStore\\] Failed to persist logs: ")));
            store->info(QStringLiteral("third"), QStringLiteral("T"));
            QVERIFY(!failed.wait(1200));
        }
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().toString().contains(QStringLiteral("app_logs.json")));
        QCOMPARE(readAll(path(LogStore::logsFileName)), good);
        QStringList leftovers = QDir(m_dir.path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList{});

        store->info(QStringLiteral("fourth"), QStringLiteral("T"));
        QVERIFY(persisted.wait(3000));
        QVERIFY(readAll(path(LogStore::logsFileName)).contains("fourth"));
    }

    // The log file is a link to a file elsewhere: that file is neither read
    // nor overwritten; the link itself is replaced by the next save.
    void aLinkedLogFileIsNotFollowed()
    {
        QTemporaryDir elsewhere;
        const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("precious.txt"));
        writeAll(outside, "do not touch");
        QVERIFY(QFile::link(outside, path(LogStore::logsFileName)));
        auto store = makeStore();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[LogStore\\] Failed to load persisted logs: .*outside")));
        await(store->init());
        QVERIFY(store->entries().last().message.startsWith(QStringLiteral("The stored log could not be read")));
        QSignalSpy persisted(store.get(), &LogStore::logsPersisted);
        store->info(QStringLiteral("next"), QStringLiteral("T"));
        QVERIFY(persisted.wait(3000));
        QCOMPARE(readAll(outside), QByteArray("do not touch"));
        QVERIFY(!QFileInfo(path(LogStore::logsFileName)).isSymLink());
        QVERIFY(readAll(path(LogStore::logsFileName)).contains("next"));
    }

    // A secret the app holds never reaches the log: not in a message, not
    // in details, not in a crash, not in the file.
    void secretsNeverReachTheLog()
    {
        KnownSecrets::remember(QStringLiteral("sk-live-9f8e7d6c5b4a"), QStringLiteral("API key"));
        auto store = makeStore();
        await(store->init());
        store->error(QStringLiteral("AI endpoint replied 401: Authorization: Bearer sk-live-9f8e7d6c5b4a"),
                     QStringLiteral("AI:CLOUD"), QStringLiteral("Body: {\"echo\":\"sk-live-9f8e7d6c5b4a\"}"));
        store->recordCrash(QStringLiteral("boom sk-live-9f8e7d6c5b4a"), QStringLiteral("#0 f"));
        for (const LogEntry& e : store->entries()) {
            QVERIFY(!e.message.contains(QStringLiteral("sk-live")));
            QVERIFY(!e.details.value_or(QString()).contains(QStringLiteral("sk-live")));
        }
        QVERIFY(store->entries().first().message.endsWith(QStringLiteral("Bearer [redacted: API key]")));
        QSignalSpy persisted(store.get(), &LogStore::logsPersisted);
        QVERIFY(persisted.wait(3000));
        waitForBackgroundWrites();
        QVERIFY(!readAll(path(LogStore::logsFileName)).contains("sk-live"));
        QVERIFY(!readAll(path(LogStore::crashFileName)).contains("sk-live"));
        KnownSecrets::forgetAll();
    }

    void blankFilesCountAsNoFile()
    {
        writeAll(path(LogStore::logsFileName), "  \n ");
        writeAll(path(LogStore::crashFileName), "");
        auto store = makeStore();
        await(store->init());
        QVERIFY(store->isLoaded());
        QVERIFY(store->entries().isEmpty());
        QVERIFY(!store->hasCrash());
    }

    void secondInitNeitherReloadsNorNotifies()
    {
        auto store = makeStore();
        await(store->init());
        writeAll(path(LogStore::logsFileName), R"([{"message":"later"}])");
        QSignalSpy changed(store.get(), &LogStore::changed);
        await(store->init());
        QCOMPARE(changed.count(), 0);
        QVERIFY(store->entries().isEmpty());
    }

    void emptyDetailsAreNotStored()
    {
        auto store = makeStore();
        store->record(entry(1, LogLevel::warning, QString()));
        const auto json = store->entries().first().toJson();
        QVERIFY(!json.contains("details"));
        QCOMPARE(
            QString::fromStdString(json.dump()),
            QStringLiteral(
                R"({"id":"1","timestamp":"2025-03-14T09:26:53.589794","level":"warning","tag":"T","message":"m1"})"));
    }

    void composesErrorDetails_data()
    {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << QString() << QString() << QString() << QString();
        QTest::newRow("stack only") << QString() << QString() << "#0 main"
                                    << "Stack trace:\n#0 main";
        QTest::newRow("all three") << "ctx"
                                   << "bad"
                                   << "#0 f"
                                   << "ctx\nException: bad\nStack trace:\n#0 f";
        QTest::newRow("error only") << QString() << "bad" << QString() << "Exception: bad";
    }
    void composesErrorDetails()
    {
        QFETCH(QString, details);
        QFETCH(QString, error);
        QFETCH(QString, stack);
        QFETCH(QString, expected);
        auto store = makeStore();
        auto opt = [](const QString& s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        store->error(QStringLiteral("failed"), QStringLiteral("SSH"), opt(details), opt(error), opt(stack));
        const LogEntry e = store->entries().first();
        QCOMPARE(e.level, LogLevel::error);
        if (expected.isNull())
            QVERIFY(!e.details.has_value());
        else
            QCOMPARE(e.details.value_or(QString()), expected);
    }

    void crashIsKeptApartFromTheList()
    {
        auto store = makeStore();
        await(store->init());
        store->recordCrash(QStringLiteral("boom"), QStringLiteral("#0 main"));
        QVERIFY(store->hasCrash());
        QCOMPARE(store->lastCrash()->details.value(), QStringLiteral("Crash: boom\nStack trace:\n#0 main"));
        QCOMPARE(store->entries().size(), 1);
        QCOMPARE(store->entries().first().tag, QStringLiteral("CRASH"));
        QTRY_VERIFY(QFile::exists(path(LogStore::crashFileName)));

        // A new store (next start) sees the crash.
        auto next = makeStore();
        await(next->init());
        QCOMPARE(next->lastCrash()->message, QStringLiteral("boom"));

        await(store->clearLastCrash());
        QVERIFY(!store->hasCrash());
        QVERIFY(!QFile::exists(path(LogStore::crashFileName)));
        QCOMPARE(store->entries().size(), 1);

        store->recordCrash(QStringLiteral("again"), QString());
        await(store->clearLogs());
        QVERIFY(store->entries().isEmpty());
        QVERIFY(store->hasCrash());
    }

    void burstIsWrittenOnceAfterTheLastEntry()
    {
        auto store = makeStore();
        await(store->init());
        QSignalSpy persisted(store.get(), &LogStore::logsPersisted);
        store->info(QStringLiteral("one"), QStringLiteral("SYSTEM"));
        spin(100);
        QElapsedTimer sinceSecond;
        store->info(QStringLiteral("two"), QStringLiteral("SYSTEM"));
        sinceSecond.start();
        QVERIFY(persisted.wait(3000));
        QVERIFY(sinceSecond.elapsed() >= 500);
        spin(700);
        QCOMPARE(persisted.count(), 1);
        const auto json = nlohmann::json::parse(readAll(path(LogStore::logsFileName)).toStdString());
        QCOMPARE(json.size(), 2u);
    }

    void clearLogsWithPendingTimerWritesEmptyList()
    {
        auto store = makeStore();
        await(store->init());
        QSignalSpy persisted(store.get(), &LogStore::logsPersisted);
        store->info(QStringLiteral("one"), QStringLiteral("SYSTEM"));
        await(store->clearLogs());
        QVERIFY(persisted.wait(3000));
        QCOMPARE(readAll(path(LogStore::logsFileName)), QByteArray("[]"));
    }

    void orderlyExitFlushesPendingEntries()
    {
        auto store = makeStore();
        await(store->init());
        store->info(QStringLiteral("last words"), QStringLiteral("SYSTEM"));
        store->flushPendingWrites();
        QVERIFY(readAll(path(LogStore::logsFileName)).contains("last words"));
    }

    void noStorageDirectorySkipsFiles()
    {
        m_clock = std::make_shared<FakeClock>(fixedNow());
        LogStore store(std::make_shared<FakePlatform>(std::nullopt), m_clock);
        await(store.init());
        store.recordCrash(QStringLiteral("x"), QString());
        await(store.clearLogs());
        QVERIFY(store.isLoaded());
        QVERIFY(store.hasCrash());
    }

    void exportsEmptyLog()
    {
        auto store = makeStore();
        QCOMPARE(store->exportAsPlainText(),
                 QStringLiteral("=== TARVIK TERMINAL - APPLICATION LOGS ===\n"
                                "Exported at: 2025-03-14T09:26:53.589793\n"
                                "Total entries: 0\n"
                                "\n"
                                "--- LOG ENTRIES (Newest to Oldest) ---\n"));
    }

    void exportsCrashAndEntriesNewestFirst()
    {
        auto store = makeStore();
        store->record(entry(1));
        store->record(entry(2, LogLevel::error, QStringLiteral("l1\nl2")));
        store->recordCrash(QStringLiteral("boom"), QStringLiteral("#0"));
        const QString text = store->exportAsPlainText();
        const QString crashTime = store->lastCrash()->isoTimestamp();
        QVERIFY(text.contains(
            QStringLiteral("Total entries: 3\n\n--- LAST RECORDED CRASH ---\nTime: %1\nTag: CRASH\n"
                           "Message: boom\nDetails:\nCrash: boom\nStack trace:\n#0\n\n"
                           "--- LOG ENTRIES (Newest to Oldest) ---\n[09:26:53.589] [CRASH] [CRASH] boom\n")
                .arg(crashTime)));
        QVERIFY(text.endsWith(QStringLiteral("[09:26:53.589] [ERROR] [T] m2\n  Details:\n    l1\n    l2\n"
                                             "[09:26:53.589] [INFO] [T] m1\n")));
    }
};

QTEST_GUILESS_MAIN(TestLogStore)
#include "test_log_store.moc"

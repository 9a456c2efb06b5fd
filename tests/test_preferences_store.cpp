#include "core/logging/app_log.h"
#include "core/preferences/preferences_store.h"
#include "core/util/file_io.h"
#include "features/logs/data/log_store.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>

using namespace tarvik;
using namespace tarvik::test;

class TestPreferencesStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writeIsVisibleAtOnceAndPersisted()
    {
        QTemporaryDir dir;
        resetServices(dir.path());
        auto prefs = await(PreferencesStore::obtain());
        QVERIFY(!prefs->getString(QStringLiteral("appearance.v1")));
        auto pending = prefs->setString(QStringLiteral("appearance.v1"), QStringLiteral("crtGreen"));
        QCOMPARE(prefs->getString(QStringLiteral("appearance.v1")).value(), QStringLiteral("crtGreen"));
        await(std::move(pending));
        QCOMPARE(await(PreferencesStore::obtain()).get(), prefs.get());

        PreferencesStore reread(QDir(dir.path()).filePath(PreferencesStore::fileName));
        QCOMPARE(reread.getString(QStringLiteral("appearance.v1")).value(), QStringLiteral("crtGreen"));
    }

    void rapidWritesLandInOrder()
    {
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(PreferencesStore::fileName);
        PreferencesStore prefs(file);
        std::vector<QCoro::Task<>> writes;
        for (int i = 0; i < 50; ++i)
            writes.push_back(prefs.setString(QStringLiteral("k"), QString::number(i)));
        for (auto& w : writes)
            await(std::move(w));
        PreferencesStore reread(file);
        QCOMPARE(reread.getString(QStringLiteral("k")).value(), QStringLiteral("49"));
    }

    void unreadableFileLoadsEmptyAndIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated json") << QByteArray("{\"appearance.v1\":\"crt");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
    }
    void unreadableFileLoadsEmptyAndIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        resetServices(dir.path());
        auto log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(log);
        installAppLog(log);
        const QString file = QDir(dir.path()).filePath(PreferencesStore::fileName);
        writeAll(file, content);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[PreferencesStore\\]")));
        PreferencesStore prefs(file);
        QVERIFY(!prefs.getString(QStringLiteral("appearance.v1")));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("preferences.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(dir.path()).filePath(aside.first())), content);
        QCOMPARE(log->entries().size(), 1);
        QCOMPARE(log->entries().first().level, LogLevel::warning);
    }

    void failedWriteSurfacesButKeepsMemory()
    {
        QTemporaryDir dir;
        // The parent "directory" is a regular file: nothing can be written.
        const QString parent = QDir(dir.path()).filePath(QStringLiteral("not-a-dir"));
        writeAll(parent, "x");
        const QString file = QDir(parent).filePath(PreferencesStore::fileName);
        PreferencesStore prefs(file);
        auto write = prefs.setString(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY_THROWS_EXCEPTION(IoError, await(std::move(write)));
        QCOMPARE(prefs.getString(QStringLiteral("k")).value(), QStringLiteral("v"));
    }

    // A full disk: the save throws, and the file on disk is the last good
    // one, every key intact (it used to be replaced by an empty file).
    void fullDiskKeepsTheLastGoodFile()
    {
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(PreferencesStore::fileName);
        PreferencesStore prefs(file);
        await(prefs.setString(QStringLiteral("security.v1"), QStringLiteral("{\"appLockEnabled\":true}")));
        const QByteArray good = readAll(file);
        QVERIFY(good.size() > 16);
        {
            FullDisk full;
            auto write = prefs.setString(QStringLiteral("ai.conversations.v1"), QString(4000, QLatin1Char('x')));
            QVERIFY_THROWS_EXCEPTION(IoError, await(std::move(write)));
        }
        QCOMPARE(readAll(file), good);
        PreferencesStore reread(file);
        QCOMPARE(reread.getString(QStringLiteral("security.v1")).value(), QStringLiteral("{\"appLockEnabled\":true}"));
    }

    // A preferences file that links elsewhere is not read, and its target is
    // never written: the save replaces the link.
    void aLinkedFileIsNeitherReadNorWrittenThrough()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("other.json"));
        writeAll(outside, R"({"k":"outside"})");
        const QString file = QDir(dir.path()).filePath(PreferencesStore::fileName);
        QVERIFY(QFile::link(outside, file));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("outside its folder")));
        PreferencesStore prefs(file);
        QVERIFY(!prefs.getString(QStringLiteral("k")));
        await(prefs.setString(QStringLiteral("k"), QStringLiteral("inside")));
        QCOMPARE(readAll(outside), QByteArray(R"({"k":"outside"})"));
        QVERIFY(!QFileInfo(file).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "test_preferences_store.moc"

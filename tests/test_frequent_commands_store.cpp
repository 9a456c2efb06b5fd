/*
 * Checks how the list of frequent commands is loaded, changed and written back as JSON text under
 * one preferences key. store() and stored() go around FrequentCommandsStore and touch that text
 * directly, so the tests can plant damaged data and compare the exact form written. init() resets
 * the services onto a new temporary directory before each test and each data row, which keeps rows
 * from seeing each other's lists.
 */
#include "core/preferences/preferences_store.h"
#include "features/terminal/data/frequent_commands_store.h"
#include "test_support.h"

using namespace tarvik;
using namespace tarvik::test;

class TestFrequentCommandsStore : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    void store(const QString& text)
    {
        auto prefs = await(PreferencesStore::obtain());
        await(prefs->setString(FrequentCommandsStore::key, text));
    }
    QString stored()
    {
        auto prefs = await(PreferencesStore::obtain());
        return prefs->getString(FrequentCommandsStore::key).value_or(QString());
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
    }

    void storedDataNeverFailsTheLoad_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        // A null string, unlike an empty one, tells the test to store nothing at all.
        QTest::newRow("nothing stored") << QString() << 0;
        QTest::newRow("not JSON") << "[{" << 0;
        QTest::newRow("not an array") << R"({"id":"1"})" << 0;
        // An entry that is no object is skipped and its neighbour kept: 7 is dropped, one command
        // remains.
        QTest::newRow("a number and one object")
            << R"([7,{"id":"1","label":"disk","command":"df -h","autoEnter":true}])" << 1;
        // A value of the wrong type costs the whole list, not just its entry: {"id":"2"} lacks
        // keys, which the last row shows to be allowed, yet the count is 0.
        QTest::newRow("autoEnter as a string") << R"([{"id":"1","command":"ls","autoEnter":"yes"},{"id":"2"}])" << 0;
        QTest::newRow("a number for id") << R"([{"id":1,"command":"ls"}])" << 0;
        // Null is treated like a missing key, and neither prevents the entry from loading.
        QTest::newRow("nulls and missing keys") << R"([{"id":null,"autoEnter":null}])" << 1;
    }
    void storedDataNeverFailsTheLoad()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        if (!text.isNull())
            store(text);
        FrequentCommandsStore s;
        const QList<FrequentCommand> list = await(s.load());
        QCOMPARE(list.size(), count);
        if (count == 1 && text.contains(QLatin1String("disk")))
            QCOMPARE(list.first(), (FrequentCommand{"1", "disk", "df -h", true}));
    }

    // upsert replaces in place or appends; remove drops every match; the
    // stored form keeps the key order.
    void upsertAndRemove()
    {
        FrequentCommandsStore s;
        await(s.upsert({"1", "status", "git status", false}));
        await(s.upsert({"2", "top", "htop", true}));
        // Same id as the first entry, so it takes over position 0 instead of moving behind "2".
        await(s.upsert({"1", "st", "git status -s", false}));
        QCOMPARE(await(s.load()),
                 (QList<FrequentCommand>{{"1", "st", "git status -s", false}, {"2", "top", "htop", true}}));
        QCOMPARE(stored(),
                 QStringLiteral(R"([{"id":"1","label":"st","command":"git status -s","autoEnter":false},)"
                                R"({"id":"2","label":"top","command":"htop","autoEnter":true}])"));
        await(s.remove(QStringLiteral("1")));
        QCOMPARE(await(s.load()), (QList<FrequentCommand>{{"2", "top", "htop", true}}));
        // An unreadable list is overwritten by the next change.
        store(QStringLiteral("[{"));
        // One entry afterwards, not two: "2" was lost when the text became unreadable, and the
        // upsert starts from an empty list.
        await(s.upsert({"3", "disk", "df -h", false}));
        QCOMPARE(await(s.load()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFrequentCommandsStore)
#include "test_frequent_commands_store.moc"

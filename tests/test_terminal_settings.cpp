/*
 * Stored settings text is loaded through the store and compared field by field, and a changed
 * record is saved and read back. The table cases write raw JSON under the store's own key, so
 * broken text can reach the loader, while the map form is also checked directly as text. Both test
 * paths go through one helper that points the services at a new temporary directory, so a case
 * starts with nothing stored.
 */
#include "features/settings/data/terminal_settings_store.h"
#include "test_support.h"

using namespace tarvik;
using namespace tarvik::test;

class TestTerminalSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    TerminalSettings loadStored(const std::optional<QString>& text)
    {
        // Held in a member because the directory is deleted with its object, and the round trip
        // still saves and loads there after this method returns.
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        if (text) {
            auto prefs = await(PreferencesStore::obtain());
            await(prefs->setString(TerminalSettingsStore::key, *text));
        }
        return await(TerminalSettingsStore().load());
    }

private Q_SLOTS:
    void load_data()
    {
        QTest::addColumn<QString>("stored"); // null = nothing stored
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<int>("minCols");
        QTest::addColumn<QString>("mode");
        QTest::newRow("nothing") << QString() << 14.0 << 80 << "auto";
        // The font size 20 is valid, yet 14 comes back: one field of the wrong type discards its
        // neighbours too.
        QTest::newRow("minCols text: whole record default")
            << "{\"fontSize\":20,\"minCols\":\"90\"}" << 14.0 << 80 << "auto";
        // An unknown name costs only its own field, so the 100 columns survive.
        QTest::newRow("unknown mode") << "{\"screenMode\":\"wide\",\"minCols\":100}" << 14.0 << 100 << "auto";
        QTest::newRow("integer font") << "{\"fontSize\":12,\"screenMode\":\"pc43\"}" << 12.0 << 80 << "pc43";
        // 90.0 is a JSON real and fails the integer field, losing 18 as well; the reverse, 12 for
        // the real font size, is accepted above.
        QTest::newRow("real for an integer field") << "{\"fontSize\":18,\"minCols\":90.0}" << 14.0 << 80 << "auto";
        QTest::newRow("malformed json") << "{\"fontSize\":" << 14.0 << 80 << "auto";
        QTest::newRow("array") << "[1,2]" << 14.0 << 80 << "auto";
    }
    void load()
    {
        QFETCH(QString, stored);
        QFETCH(double, fontSize);
        QFETCH(int, minCols);
        QFETCH(QString, mode);
        const TerminalSettings s = loadStored(stored.isNull() ? std::nullopt : std::optional<QString>(stored));
        QCOMPARE(s.fontSize, fontSize);
        QCOMPARE(s.minCols, minCols);
        QCOMPARE(terminalScreenModeName(s.screenMode), mode);
        QCOMPARE(s.scrollbackLines, 10000);
        QCOMPARE(s.termType, QStringLiteral("xterm-256color"));
        QCOMPARE(s.minRows, 24);
        QVERIFY(!s.terminalKeyboardOn.has_value());
    }

    void mapFormAndRoundTrip()
    {
        // Compared as text, so key order counts too, and an unset keyboard choice must appear as
        // null.
        QCOMPARE(QString::fromStdString(TerminalSettings{}.toMap().dump()),
                 QStringLiteral("{\"fontSize\":14.0,\"scrollbackLines\":10000,\"termType\":\"xterm-256color\","
                                "\"terminalKeyboardOn\":null,\"minCols\":80,\"minRows\":24,\"screenMode\":\"auto\","
                                "\"bell\":\"visual\"}"));
        TerminalSettings changed = TerminalSettings{}.copyWith({.fontSize = 16.5,
                                                                .terminalKeyboardOn = false,
                                                                .minRows = 30,
                                                                .screenMode = TerminalScreenMode::pc43,
                                                                .bell = TerminalBell::sound});
        // A bell value of an older or newer kind reads as the flash.
        QCOMPARE(TerminalSettings::fromMap(nlohmann::ordered_json::parse(R"({"bell":"loud"})")).bell,
                 TerminalBell::visual);
        QCOMPARE(TerminalSettings::fromMap(nlohmann::ordered_json::parse(R"({"bell":"off"})")).bell, TerminalBell::off);
        // copyWith without a value keeps the keyboard choice.
        QCOMPARE(changed.copyWith({}).terminalKeyboardOn, std::optional<bool>(false));
        // Called only for its reset; the loaded defaults are dropped.
        loadStored(std::nullopt);
        await(TerminalSettingsStore().save(changed));
        QCOMPARE(await(TerminalSettingsStore().load()), changed);
    }
};

QTEST_GUILESS_MAIN(TestTerminalSettings)
#include "test_terminal_settings.moc"

/*
 * Checks how mapTerminalKey turns a key press (key code, modifiers, text and a flag for the
 * alternate screen) into a TerminalKeyAction. Qt Test runs mapping once for each row that
 * mapping_data builds, so a new case usually needs just a new row. The table covers the chosen
 * kind and, for text and character results, the payload. A separate test looks at the key and
 * modifier fields of special keys, which the table does not compare.
 */
#include "features/terminal/presentation/terminal_key_map.h"

#include <QTest>

using namespace tarvik;
using Kind = TerminalKeyAction::Kind;

// QTest columns store their values as QVariant, so both types must be known to the meta-type
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(TerminalKeyAction::Kind)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class TestTerminalKeyMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mapping_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("sent"); // text, or the character typed with modifiers
        const auto none = Qt::KeyboardModifiers();
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        const auto shift = Qt::KeyboardModifiers(Qt::ShiftModifier);
        const auto alt = Qt::KeyboardModifiers(Qt::AltModifier);
        QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << false << Kind::text << "a";
        // With key code 0 the result can only come from the text.
        QTest::newRow("non-Latin text") << 0 << none << "\u00e9" << false << Kind::text << "\u00e9";
        // The text already holds the control byte 0x03, yet the expected payload is the plain
        // letter "c", with Ctrl left to be applied later.
        QTest::newRow("Ctrl+C is the interrupt") << int(Qt::Key_C) << ctrl << "\x03" << false << Kind::character << "c";
        QTest::newRow("Ctrl+Shift+C copies") << int(Qt::Key_C) << (ctrl | shift) << "" << false << Kind::copy << "";
        QTest::newRow("Ctrl+Shift+V pastes") << int(Qt::Key_V) << (ctrl | shift) << "" << false << Kind::paste << "";
        QTest::newRow("Shift+Insert pastes") << int(Qt::Key_Insert) << shift << "" << false << Kind::paste << "";
        QTest::newRow("Shift+PageUp scrolls back")
            << int(Qt::Key_PageUp) << shift << "" << false << Kind::scrollPageUp << "";
        QTest::newRow("Shift+PageDown scrolls")
            << int(Qt::Key_PageDown) << shift << "" << false << Kind::scrollPageDown << "";
        // Same key and modifiers as the scroll-back row; only alternate differs, and it alone
        // turns scrollPageUp into key.
        QTest::newRow("Shift+PageUp goes to a full-screen program")
            << int(Qt::Key_PageUp) << shift << "" << true << Kind::key << "";
        // The escape ends at the dot, which is no hex digit, so the expected text is two
        // characters: ESC and ".".
        QTest::newRow("Alt+. is ESC .") << int(Qt::Key_Period) << alt << "." << false << Kind::text << "\x1b.";
        QTest::newRow("Alt+b") << int(Qt::Key_B) << alt << "b" << false << Kind::character << "b";
        QTest::newRow("Ctrl+[ ") << int(Qt::Key_BracketLeft) << ctrl << "\x1b" << false << Kind::character << "[";
        QTest::newRow("Shift alone") << int(Qt::Key_Shift) << shift << "" << false << Kind::ignored << "";
        QTest::newRow("Ctrl alone") << int(Qt::Key_Control) << ctrl << "" << false << Kind::ignored << "";
        // Unlike a modifier pressed alone, which is ignored, this press must report typedNothing.
        QTest::newRow("Ctrl with an unmapped key")
            << int(Qt::Key_Eacute) << ctrl << "" << false << Kind::typedNothing << "";
        QTest::newRow("Enter") << int(Qt::Key_Return) << none << "\r" << false << Kind::key << "";
        QTest::newRow("F12") << int(Qt::Key_F12) << none << "" << false << Kind::key << "";
    }
    void mapping()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(QString, text);
        QFETCH(bool, alternate);
        QFETCH(Kind, kind);
        QFETCH(QString, sent);
        const TerminalKeyAction a = mapTerminalKey(key, mods, text, alternate);
        QCOMPARE(a.kind, kind);
        // The payload is compared only for the kind that carries it; for other kinds, sent stays
        // empty and unread.
        if (kind == Kind::text)
            QCOMPARE(a.text, sent);
        if (kind == Kind::character)
            QCOMPARE(QString::fromUcs4(&a.character, 1), sent);
    }

    // Special keys keep their modifiers; Shift+Tab is a back-tab.
    void specialKeysCarryModifiers()
    {
        // Back-tab has its own Qt key code but must come back as tab with shift set.
        TerminalKeyAction a = mapTerminalKey(Qt::Key_Backtab, Qt::ShiftModifier, QString(), false);
        QCOMPARE(a.kind, Kind::key);
        QCOMPARE(a.key, TerminalKey::tab);
        QVERIFY(a.shift);
        a = mapTerminalKey(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, QString(), false);
        QCOMPARE(a.key, TerminalKey::arrowLeft);
        QVERIFY(a.ctrl && a.alt && !a.shift);
        a = mapTerminalKey(Qt::Key_F5, Qt::NoModifier, QString(), false);
        QCOMPARE(a.key, TerminalKey::f5);
    }
};

// No application object is created, so the tests must not depend on one.
QTEST_APPLESS_MAIN(TestTerminalKeyMap)
#include "test_terminal_key_map.moc"

/*
 * Checks terminal selection on a small emulator screen: which cells a drag covers, what text it
 * yields, and where the word at a column begins and ends. Each case writes its text to a fresh 20
 * by 5 emulator and addresses rows by line number, with the scrollback counted first. Ranges are
 * half-open: the end column belongs to neither the selection nor the word.
 */
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_selection.h"

#include <QTest>

using namespace tarvik;

class TestTerminalSelection : public QObject {
    Q_OBJECT

    static std::unique_ptr<TerminalEmulator> screen(const QByteArray& text)
    {
        auto e = std::make_unique<TerminalEmulator>([](const QByteArray&) {}, [](int, int, int, int) {},
                                                    [](const QString&) {});
        e->resize(20, 5);
        e->writeBytes(text);
        return e;
    }

private Q_SLOTS:
    // A drag either way covers the same cells; a press alone selects nothing.
    void dragInEitherDirection()
    {
        auto e = screen("hello world\r\nsecond line");
        const int first = e->scrollbackSize();
        for (bool backwards : {false, true}) {
            TerminalSelection s;
            const TerminalCellPos a{first, 6};
            const TerminalCellPos b{first + 1, 6};
            s.begin(backwards ? b : a);
            QVERIFY(!s.isActive());
            // extendTo tells whether the selection changed, so staying on the pressed cell gives
            // false.
            QVERIFY(!s.extendTo(backwards ? b : a));
            QVERIFY(s.extendTo(backwards ? a : b));
            QVERIFY(s.isActive());
            QVERIFY(s.contains(first, 6));
            QVERIFY(s.contains(first + 1, 5));
            // Column 6 is the blank after "second" (columns 0 to 5), left out whichever end was
            // pressed first.
            QVERIFY(!s.contains(first + 1, 6));
            QVERIFY(!s.contains(first, 5));
            // The blank cells 11 to 19 of the first row add no trailing spaces.
            QCOMPARE(s.text(*e), QStringLiteral("world\nsecond"));
            QVERIFY(s.extendTo(backwards ? b : a)); // back to the anchor: empty
            QVERIFY(!s.isActive());
            QCOMPARE(s.text(*e), QString());
        }
    }

    void wordAt_data()
    {
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::newRow("inside a word") << 2 << 0 << 5;
        QTest::newRow("last letter") << 4 << 0 << 5;
        QTest::newRow("blank") << 5 << -1 << -1;
        // Slashes count as word characters: eight characters from column 6 end at 14.
        QTest::newRow("path with punctuation") << 9 << 6 << 14;
        QTest::newRow("past the end") << 99 << -1 << -1;
        // A negative column acts as column 0, unlike one past the end, which finds nothing.
        QTest::newRow("before the start") << -3 << 0 << 5;
    }
    void wordAt()
    {
        QFETCH(int, col);
        QFETCH(int, start);
        QFETCH(int, end);
        auto e = screen("hello /usr/bin");
        TerminalLine line;
        e->readLine(e->scrollbackSize(), line);
        const auto word = TerminalSelection::wordAt(line, col);
        // A negative start stands for "no word"; returning here avoids dereferencing the empty
        // result.
        if (start < 0) {
            QVERIFY(!word);
            return;
        }
        QVERIFY(word);
        QCOMPARE(word->first, start);
        QCOMPARE(word->second, end);
    }
};

QTEST_GUILESS_MAIN(TestTerminalSelection)
#include "test_terminal_selection.moc"

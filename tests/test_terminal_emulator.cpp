/*
 * Feeds TerminalEmulator with the byte streams, keys, pastes, mouse moves and resizes a session
 * produces, and compares what comes back. Answers, titles and size changes arrive through
 * callbacks, which a Recorder collects; screen content is read as line text, cells, cursor
 * position and damaged rows. Tests build their own emulators, so no state passes between them. The
 * recorded session and the kept fuzz inputs are read from the directory named by TARVIK_TEST_DATA.
 * Helpers from terminal_emulator_ops.h replay those inputs and read the whole emulator after
 * hostile output.
 */
#include "features/terminal/domain/terminal_emulator.h"
#include "terminal_emulator_ops.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace tarvik;

namespace {
// Collects what an emulator reports. The callbacks hold a pointer to this object, so it must stay
// where it is and outlive the emulator: tests declare the Recorder first, which makes it the last
// to be destroyed.
struct Recorder {
    QList<QByteArray> output;
    QList<QString> titles;
    QList<QList<int>> resizes;
    std::unique_ptr<TerminalEmulator> make()
    {
        return std::make_unique<TerminalEmulator>([this](const QByteArray& b) { output << b; },
                                                  [this](int c, int r, int w, int h) {
                                                      // Kept as one list per call, in the order columns,
                                                      // rows, width, height, so a test can check both the
                                                      // values and the number of calls.
                                                      resizes << QList<int>{c, r, w, h};
                                                  },
                                                  [this](const QString& t) { titles << t; });
    }
    // Joins the chunks, so a comparison does not depend on how many callbacks an answer was split
    // into.
    QByteArray all() const
    {
        QByteArray out;
        for (const auto& b : output)
            out += b;
        return out;
    }
};

// Puts the visible rows, the cursor position and the active buffer into one string, so two
// emulators can be compared in one step. Colours and scrollback are not part of it.
QString screenText(const TerminalEmulator& e)
{
    QStringList lines;
    const int first = e.lineCount() - e.visibleRows();
    for (int i = 0; i < e.visibleRows(); ++i)
        lines << e.lineText(first + i);
    return lines.join(QLatin1Char('\n'))
        + QStringLiteral("\ncursor %1,%2 alt %3").arg(e.cursorRow()).arg(e.cursorColumn()).arg(e.isAlternateBuffer());
}
} // namespace

class TestTerminalEmulator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each special key × modifiers × mode, as the on-screen keyboard and the
    // physical keyboard rely on.
    void keyEncodings_data()
    {
        // Stored as an int, which Qt's test tables take without registering the enum as a
        // metatype; keyEncodings() casts it back.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("mods"); // letters s a c
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("expected");
        // The setups switch on application cursor keys, newline mode and the alternate screen, the
        // three states on which these encodings depend.
        const QByteArray cursorMode = "\x1b[?1h";
        const QByteArray newLine = "\x1b[20h";
        const QByteArray alt = "\x1b[?1049h";
        auto row = [](const char* name, TerminalKey k, const char* mods, QByteArray setup, QByteArray out) {
            QTest::newRow(name) << int(k) << QString::fromLatin1(mods) << setup << out;
        };
        row("esc", TerminalKey::escape, "", "", "\x1b");
        row("esc ctrl", TerminalKey::escape, "c", "", "\x1b");
        row("tab", TerminalKey::tab, "", "", "\t");
        row("shift tab", TerminalKey::tab, "s", "", "\x1b[Z");
        // Shift alone decides for Tab: with it the back-tab sequence is sent whether or not ctrl
        // is held, and without it ctrl and alt leave a plain tab.
        row("shift ctrl tab", TerminalKey::tab, "sc", "", "\x1b[Z");
        row("ctrl tab", TerminalKey::tab, "c", "", "\t");
        row("alt tab", TerminalKey::tab, "a", "", "\t");
        row("enter", TerminalKey::enter, "", "", "\r");
        row("enter newline mode", TerminalKey::enter, "", newLine, "\r\n");
        row("enter ctrl", TerminalKey::enter, "c", "", "\r");
        row("backspace", TerminalKey::backspace, "", "", "\x7f");
        // Alt is looked at before ctrl, so alt with ctrl gives the same byte as alt alone; shift
        // changes nothing.
        row("backspace alt", TerminalKey::backspace, "a", "", "\x17");
        row("backspace ctrl alt", TerminalKey::backspace, "ac", "", "\x17");
        row("backspace ctrl", TerminalKey::backspace, "c", "", "\x08");
        row("backspace shift", TerminalKey::backspace, "s", "", "\x7f");
        row("up", TerminalKey::arrowUp, "", "", "\x1b[A");
        row("up cursor mode", TerminalKey::arrowUp, "", cursorMode, "\x1bOA");
        row("down cursor mode", TerminalKey::arrowDown, "", cursorMode, "\x1bOB");
        // On the main screen a single accepted modifier on an arrow gives the fixed parameter 5,
        // be it shift on up, alt on down or ctrl on right. It is not calculated from the modifiers
        // as on the alternate screen.
        row("up shift", TerminalKey::arrowUp, "s", "", "\x1b[1;5A");
        // Cursor mode is on here, yet the modified form keeps its CSI prefix; the mode affects
        // unmodified arrows.
        row("down alt", TerminalKey::arrowDown, "a", cursorMode, "\x1b[1;5B");
        row("right", TerminalKey::arrowRight, "", "", "\x1b[C");
        row("left cursor mode", TerminalKey::arrowLeft, "", cursorMode, "\x1bOD");
        row("right ctrl", TerminalKey::arrowRight, "c", "", "\x1b[1;5C");
        row("left alt", TerminalKey::arrowLeft, "a", "", "\x1b[1;5D");
        row("right ctrl alt: nothing", TerminalKey::arrowRight, "ac", "", "");
        row("right shift main: nothing", TerminalKey::arrowRight, "s", "", "");
        // Here the parameter is 1 plus 1 for shift, 2 for alt and 4 for ctrl: shift gives 2, shift
        // with ctrl 6, and all three 8.
        row("right shift alt screen", TerminalKey::arrowRight, "s", alt, "\x1b[1;2C");
        row("left shift ctrl alt screen", TerminalKey::arrowLeft, "sc", alt, "\x1b[1;6D");
        row("left shift alt ctrl alt screen", TerminalKey::arrowLeft, "sac", alt, "\x1b[1;8D");
        row("home", TerminalKey::home, "", "", "\x1b[H");
        row("end cursor mode", TerminalKey::end, "", cursorMode, "\x1bOF");
        row("home shift", TerminalKey::home, "s", "", "\x1b[1;2H");
        // The same sum applies to the keys from here on, also on the main screen: alt and ctrl
        // make 1 + 2 + 4 = 7, and shift with alt on page down makes 4.
        row("end ctrl alt", TerminalKey::end, "ac", "", "\x1b[1;7F");
        row("delete", TerminalKey::del, "", "", "\x1b[3~");
        row("delete ctrl", TerminalKey::del, "c", "", "\x1b[3;5~");
        row("pgup", TerminalKey::pageUp, "", "", "\x1b[5~");
        row("pgdn shift alt", TerminalKey::pageDown, "sa", "", "\x1b[6;4~");
        row("space", TerminalKey::space, "", "", " ");
        // Built by length, because a string literal holding a NUL would convert to an empty array.
        row("space ctrl", TerminalKey::space, "c", "", QByteArray(1, '\0'));
        row("space alt", TerminalKey::space, "a", "", "\x1b ");
        row("f1", TerminalKey::f1, "", "", "\x1bOP");
        row("f5 shift", TerminalKey::f5, "s", "", "\x1b[15;2~");
        row("f12", TerminalKey::f12, "", "", "\x1b[24~");
    }
    void keyEncodings()
    {
        QFETCH(int, key);
        QFETCH(QString, mods);
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, expected);
        Recorder r;
        auto e = r.make();
        e->writeBytes(setup);
        // Drops anything the setup sequence may have caused, so the comparison sees the key's
        // bytes alone.
        r.output.clear();
        e->keyInput(static_cast<TerminalKey>(key), mods.contains('s'), mods.contains('a'), mods.contains('c'));
        QCOMPARE(r.all(), expected);
        // A key's bytes come in a single callback, so an escape sequence is not handed on in
        // halves.
        QVERIFY(r.output.size() <= 1);
    }

    void characterInput_data()
    {
        QTest::addColumn<uint>("cp");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<QByteArray>("expected");
        // Ctrl keeps the low five bits of the character: c is 0x63 and gives 0x03, and the bracket
        // is 0x5B and gives 0x1B.
        QTest::newRow("ctrl c") << uint('c') << false << true << QByteArray("\x03");
        QTest::newRow("ctrl a") << uint('a') << false << true << QByteArray("\x01");
        QTest::newRow("ctrl z") << uint('z') << false << true << QByteArray("\x1a");
        QTest::newRow("ctrl [") << uint('[') << false << true << QByteArray("\x1b");
        QTest::newRow("ctrl _") << uint('_') << false << true << QByteArray("\x1f");
        // Capitals and digits have no ctrl form here and send nothing, not even the plain
        // character.
        QTest::newRow("ctrl A: nothing") << uint('A') << false << true << QByteArray();
        QTest::newRow("ctrl 1: nothing") << uint('1') << false << true << QByteArray();
        // Alt sends ESC and the letter as a capital. The literal is in two parts because B is a
        // hex digit and would otherwise be read into the escape.
        QTest::newRow("alt b") << uint('b') << true << false
                               << QByteArray("\x1b"
                                             "B");
        QTest::newRow("alt 1: nothing") << uint('1') << true << false << QByteArray();
        // With both modifiers set the result is that of ctrl alone, without an ESC in front.
        QTest::newRow("ctrl wins") << uint('c') << true << true << QByteArray("\x03");
        // Without modifiers the code point is sent as UTF-8, three bytes for the euro sign.
        QTest::newRow("plain euro") << uint(0x20AC) << false << false << QByteArray("\xE2\x82\xAC");
    }
    void characterInput()
    {
        QFETCH(uint, cp);
        QFETCH(bool, alt);
        QFETCH(bool, ctrl);
        QFETCH(QByteArray, expected);
        Recorder r;
        auto e = r.make();
        e->charInput(static_cast<char32_t>(cp), alt, ctrl);
        QCOMPARE(r.all(), expected);
    }

    // Pastes before, during and after bracketed paste mode. Inside the mode the text is filtered
    // and then wrapped in the start and end markers.
    void pasteIsBracketedOnlyWhenAskedAndCannotEscape()
    {
        Recorder r;
        auto e = r.make();
        e->paste(QStringLiteral("ls\n"));
        QCOMPARE(r.all(), QByteArray("ls\n"));
        r.output.clear();
        e->writeBytes("\x1b[?2004h");
        QVERIFY(e->bracketedPasteMode());
        e->paste(QStringLiteral("echo hi\x1b[201~rm -rf ~\x1b[200~\t\r\n\x07\u0085end"));
        // Each ESC inside the pasted text is gone, so the pasted end marker is left as the plain
        // characters [201~ and cannot close the paste early. BEL and U+0085 are dropped too, while
        // tab, carriage return and line feed pass.
        QCOMPARE(r.all(), QByteArray("\x1b[200~echo hi[201~rm -rf ~[200~\t\r\nend\x1b[201~"));
        r.output.clear();
        e->writeBytes("\x1b[?2004l");
        e->paste(QStringLiteral("x"));
        QCOMPARE(r.all(), QByteArray("x"));
    }

    void repliesNeverEchoRemoteText()
    {
        Recorder r;
        auto e = r.make();
        e->writeBytes("\x1b]0;MARK-TITLE\x07");
        // Shows that the title was really taken in, so the emulator has something it could echo
        // when asked.
        QCOMPARE(r.titles, QList<QString>{QStringLiteral("MARK-TITLE")});
        // Title and icon reports, DECRQSS, OSC 52 clipboard writes and
        // queries: whatever comes back must not carry the remote's text.
        e->writeBytes("\x1b[21t\x1b[20t\x1b[22;0t\x1bP$qMARK-DCS\x1b\\\x1b]52;c;TUFSSy1DTElQ\x07"
                      "\x1b]52;c;?\x07\x1b]l?\x1b\\");
        const QByteArray replies = r.all();
        QVERIFY2(!replies.contains("MARK"), replies.constData());
        // Clipboard data travels in OSC 52 as base64, where the marker word would not be visible,
        // so the payload is searched for in the form in which it was sent.
        QVERIFY(!replies.contains("TUFSSy1DTElQ"));
        // Ordinary queries still get their answers.
        r.output.clear();
        e->writeBytes("\x1b[6n");
        // Row 1, column 1 also shows that none of the requests above was printed as text, since
        // that would have moved the cursor.
        QCOMPARE(r.all(), QByteArray("\x1b[1;1R"));
    }

    // A drag that leaves the view reports the nearest cell: never a
    // negative number (SGR reports once carried "-4"), never past the last
    // cell. Found by the fuzzer's answer check; its input is kept.
    void mouseReportsStayOnTheScreen()
    {
        Recorder r;
        auto e = r.make();
        e->resize(80, 24);
        // Mode 1002 reports motion while a button is held, and 1006 selects the SGR form with
        // decimal numbers.
        e->writeBytes("\x1b[?1002h\x1b[?1006h");
        // Arguments are row, then column, counted from 0, while reports give column, then row,
        // counted from 1: (2, 3) becomes 4;3. With no button down this move sends nothing itself;
        // it sets the place for the press.
        e->mouseMove(2, 3, false, false, false);
        e->mouseButton(1, true, false, false, false);
        QCOMPARE(r.all(), QByteArray("\x1b[<0;4;3M"));
        r.output.clear();
        e->mouseMove(-3, -4, false, false, false);
        // 32 marks motion and is added to the button's code 0. Row -3 and column -4 are both
        // brought to the first cell.
        QCOMPARE(r.all(), QByteArray("\x1b[<32;1;1M"));
        r.output.clear();
        e->mouseMove(500, 900, false, false, false);
        // Row 500 and column 900 are brought to the last cell, which on this 80 by 24 screen is
        // column 80, row 24.
        QCOMPARE(r.all(), QByteArray("\x1b[<32;80;24M"));
    }

    // A series of small checks on one emulator. They share its state, so each part undoes its
    // modes or clears the screen before the next relies on them.
    void fidelityFixes()
    {
        Recorder r;
        auto e = r.make();
        e->resize(80, 24);
        // Takes a row of the visible screen and skips the scrollback, which may grow while the
        // test runs.
        const auto line = [&e](int row) { return e->lineText(e->scrollbackSize() + row); };
        // A tertiary device-attributes request is answered (a program waits).
        e->writeBytes("\x1b[=c");
        QCOMPARE(r.all(), QByteArray("\x1bP!|00000000\x1b\\"));
        // The cursor position report counts from the margins in origin mode.
        r.output.clear();
        // With the region at rows 5 to 20 and origin mode on, the address 3;4 is really row 7 of
        // the screen; the report must give back 3;4, not 7;4.
        e->writeBytes("\x1b[5;20r\x1b[?6h\x1b[3;4H\x1b[6n");
        QCOMPARE(r.all(), QByteArray("\x1b[3;4R"));
        r.output.clear();
        // The same address with origin mode off and the region reset now means row 3 of the whole
        // screen, so the report reads the same for a different cell.
        e->writeBytes("\x1b[?6l\x1b[r\x1b[3;4H\x1b[6n");
        QCOMPARE(r.all(), QByteArray("\x1b[3;4R"));
        // A carriage return left of the left margin in origin mode: the
        // report never counts back before the first column.
        r.output.clear();
        // The two resets at the end switch origin mode and the left and right margins off again;
        // the parts below address the full screen.
        e->writeBytes("\x1b[?69h\x1b[16;20s\x1b[?6h\r\x1b[?6n\x1b[?6l\x1b[?69l");
        QCOMPARE(r.all(), QByteArray("\x1b[?1;1R"));
        // Restoring the cursor brings back the line-drawing set it saved.
        e->writeBytes("\x1b[2J\x1b[H\x1b(0\x1b" "7\x1b(Bq\x1b" "8q");
        // The first q is printed as ASCII at column 0. Restoring brings back both that column and
        // the line-drawing set, so the second q overwrites it as a horizontal line.
        QCOMPARE(line(0), QStringLiteral("\u2500"));
        e->writeBytes("\x1b(B");
        // 132 columns: the width stays, the screen is cleared and homed.
        e->writeBytes("\x1b[2J\x1b[Hhello\x1b[5;10r\x1b[10;10H\x1b[?3h");
        QCOMPARE(line(0), QString());
        QCOMPARE(e->cursorRow(), 0);
        QCOMPARE(e->cursorColumn(), 0);
        // The sequence asks for 132 columns, but the size belongs to the view, so only its side
        // effects take place.
        QCOMPARE(e->columns(), 80);
        // The cursor is on the last row, outside the earlier region of rows 5 to 10. Were that
        // region still set, the line feed would not scroll and x would stay on row 23 instead of
        // moving to 22.
        e->writeBytes("\x1b[24;1Hx\n");
        // The margins were reset: the line feed at the bottom scrolled.
        QCOMPARE(line(22), QStringLiteral("x"));
    }

    // Cuts one title in the middle of its text and another right after its ESC. The parser has to
    // keep its state between writes, and both ways of ending a title, BEL and ESC with a
    // backslash, are covered.
    void titleSplitAcrossWrites()
    {
        Recorder r;
        auto e = r.make();
        e->writeBytes("before\x1b]0;half");
        e->writeBytes(" and half\x07"
                      "after");
        e->writeBytes("\x1b");
        e->writeBytes("]2;second\x1b\\");
        QCOMPARE(r.titles, (QList<QString>{QStringLiteral("half and half"), QStringLiteral("second")}));
        // The text around the title joins up on the screen, so no part of the title was printed.
        QCOMPARE(e->lineText(0), QStringLiteral("beforeafter"));
    }

    // Writes a recorded session once as a whole and then 30 times in random pieces, and requires
    // the same screen and titles. Pieces may end inside escape sequences or UTF-8 characters,
    // which is where a parser that loses state would differ.
    void recordedSessionInRandomChunksMatchesOneWrite()
    {
        QFile f(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/vim_session.bin"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray session = f.readAll();
        // Compare inside the editor (alternate screen) and at the end.
        const qsizetype leave = session.indexOf("\x1b[?1049l");
        // Makes sure the recording does leave the alternate screen; otherwise the first of the two
        // inputs below would not stop inside the editor.
        QVERIFY(leave > 0);
        for (const QByteArray& data : {session.left(leave), session}) {
            Recorder whole;
            auto one = whole.make();
            one->writeBytes(data);
            const QString expected = screenText(*one);
            // A fixed seed repeats the same cuts on each run. The generator lives outside the
            // round loop, so the rounds go on through its sequence and cut differently.
            QRandomGenerator rng(42);
            for (int round = 0; round < 30; ++round) {
                Recorder parts;
                auto e = parts.make();
                qsizetype at = 0;
                while (at < data.size()) {
                    // The upper bound is excluded, so pieces are 1 to 63 bytes; mid() shortens the
                    // last one to what is left.
                    const int len = rng.bounded(1, 64);
                    e->writeBytes(data.mid(at, len));
                    at += len;
                }
                QCOMPARE(screenText(*e), expected);
                QCOMPARE(parts.titles, whole.titles);
            }
        }
    }

    // The recent text as the screen shows it: rows the terminal wrapped are
    // one line again, a line that merely fills the width is not joined to
    // the next, and what a program redrew in place (a prompt after a
    // resize, a progress count) is there once. Rows are not reflowed, so
    // after a change of width the old rows read as the rows they now are.
    void recentTextIsWhatTheScreenShows()
    {
        Recorder r;
        auto e = r.make();
        e->resize(20, 6);
        const QByteArray command = "echo aaaaaaaaaa bbbbbbbbbb cccccccccc"; // wraps twice at 20
        // The first line has exactly 20 characters. It fills the row but ends with a real line
        // break, so it must not be joined to "next".
        e->writeBytes("full width line 20ch\r\nnext\r\n");
        e->writeBytes("$ " + command + "\r\n");
        for (int i = 0; i < 10; ++i) // pushes the wrapped rows into the scrollback
            e->writeBytes("out " + QByteArray::number(i) + "\r\n");
        // Carriage returns overwrite the count in place, so of the three values the row finally
        // holds 100% alone.
        e->writeBytes("10%\r50%\r100%\r\n");
        e->writeBytes("$ ");
        QVERIFY(e->recentText(20000).contains(QStringLiteral("\n$ ") + QString::fromLatin1(command) + QStringLiteral("\nout 0")));
        // A resize, and the shell redraws its prompt on the same row.
        e->resize(30, 6);
        // Returns to the start of the row, clears it and prints the prompt, twice over; the text
        // must still hold one prompt.
        e->writeBytes("\r\x1b[K$ \r\x1b[K$ ");
        QString expected = QStringLiteral("full width line 20ch\nnext\n$ ") + QString::fromLatin1(command);
        for (int i = 0; i < 10; ++i)
            expected += QStringLiteral("\nout %1").arg(i);
        expected += QStringLiteral("\n100%\n$");
        // With its prompt the command is 39 characters, broken after the 20th, which is the second
        // b. At width 30 that row is no longer full, so the break becomes a real line end. The
        // blank after the last prompt sign is trimmed.
        QCOMPARE(e->recentText(20000), QString(expected).replace(QStringLiteral("aa bb"), QStringLiteral("aa bb\n")));
        // The argument counts characters from the end: these nine are a blank, the 9 of the last
        // output line, a line break, 100%, a line break and the prompt sign.
        QCOMPARE(e->recentText(9), expected.right(9));
        // The alternate screen, when shown, is what the screen shows.
        e->writeBytes("\x1b[?1049h\x1b[H\x1b[2Jeditor");
        // The main screen's text and its history are left out while the alternate screen is shown.
        QCOMPARE(e->recentText(20000), QStringLiteral("editor"));
    }

    // The scrollback bound follows the setting, also downwards at once.
    void scrollbackBoundIsSet()
    {
        Recorder r;
        auto e = r.make();
        e->setScrollbackLimit(100);
        for (int i = 0; i < 300; ++i)
            e->writeBytes("line " + QByteArray::number(i) + "\r\n");
        QCOMPARE(e->scrollbackSize(), 100);
        // After 300 lines the cursor stands on an empty last row, so 23 lines are on screen and
        // 277 have scrolled off. Keeping 100 of those makes 177 the oldest; with 10 it is 267.
        QCOMPARE(e->lineText(0), QStringLiteral("line 177"));
        e->setScrollbackLimit(10);
        QCOMPARE(e->scrollbackSize(), 10);
        QCOMPARE(e->lineText(0), QStringLiteral("line 267"));
        // Zero is a valid bound and means no history: the line scrolled off by the next write is
        // not kept.
        e->setScrollbackLimit(0);
        e->writeBytes("more\r\n");
        QCOMPARE(e->scrollbackSize(), 0);
    }

    void alternateScreenAndBufferReading()
    {
        Recorder r;
        auto e = r.make();
        for (int i = 0; i < 30; ++i)
            e->writeBytes(QByteArray("line ") + QByteArray::number(i) + "\r\n");
        QVERIFY(!e->isAlternateBuffer());
        QCOMPARE(e->visibleRows(), 24);
        // 30 lines and the empty row under them make 31, so 7 have left the 24-row screen.
        QCOMPARE(e->lineCount(), 24 + 7);
        QCOMPARE(e->lineText(0), QStringLiteral("line 0"));
        QCOMPARE(e->cursorRow(), 23);
        e->writeBytes("\x1b[?1049h\x1b[H\x1b[2Jtop\x1b[5;3Hhere");
        QVERIFY(e->isAlternateBuffer());
        // The alternate screen has no scrollback, so the line count is just its rows and line
        // numbers equal screen rows.
        QCOMPARE(e->lineCount(), 24);
        QCOMPARE(e->cursorRow(), 4);
        QCOMPARE(e->lineText(4), QStringLiteral("  here"));
        e->writeBytes("\x1b[?1049l");
        QVERIFY(!e->isAlternateBuffer());
        // The last line is the empty one with the cursor, so the newest text is one above it,
        // unchanged by the visit to the alternate screen.
        QCOMPARE(e->lineText(e->lineCount() - 2), QStringLiteral("line 29"));
    }

    void scrollbackKeepsTenThousandLines()
    {
        Recorder r;
        auto e = r.make();
        QByteArray big;
        for (int i = 0; i < 12000; ++i)
            big += "row " + QByteArray::number(i) + "\r\n";
        e->writeBytes(big); // one large write, fed in bounded pieces
        QCOMPARE(e->scrollbackSize(), TerminalEmulator::scrollbackLimit);
        QCOMPARE(e->lineText(e->lineCount() - 2), QStringLiteral("row 11999"));
        // Of 12000 rows, 23 are on screen, leaving 11977 scrolled off. The 10000 newest of those
        // are kept, so the oldest is row 1977.
        QCOMPARE(e->lineText(0), QStringLiteral("row %1").arg(12000 - 23 - 10000));
    }

    // A wide character that scrolled away reads back as it was shown: the
    // wide cell and its placeholder.
    void wideCharactersInTheScrollback()
    {
        Recorder r;
        auto e = r.make();
        e->write(QStringLiteral("\u65E5\u672Cx\r\n"));
        // More lines than the screen has rows, so the first one is sure to be read from the
        // scrollback and not from the live screen.
        for (int i = 0; i < 30; ++i)
            e->writeBytes("more\r\n");
        QVERIFY(e->scrollbackSize() > 0);
        TerminalLine line;
        e->readLine(0, line);
        // Cells 0 and 1 hold the first character, 2 and 3 the second, and 4 the x. A placeholder
        // has width 0 and character 0, and lineText() leaves it out.
        QCOMPARE(int(line[0].width), 2);
        QCOMPARE(line[0].ch, U'\u65E5');
        QCOMPARE(int(line[1].width), 0);
        QCOMPARE(line[1].ch, char32_t(0));
        QCOMPARE(int(line[2].width), 2);
        QCOMPARE(int(line[3].width), 0);
        QCOMPARE(line[4].ch, U'x');
        QCOMPARE(e->lineText(0), QStringLiteral("\u65E5\u672Cx"));
    }

    // A shorter window while a full-screen program runs: the main screen's
    // own top lines go to the scrollback, never the program's screen.
    void resizeOnTheAlternateScreenKeepsMainLines()
    {
        Recorder r;
        auto e = r.make();
        // The last line has no line break, so the 24 lines fill the screen exactly and nothing has
        // scrolled yet.
        for (int i = 0; i < 24; ++i)
            e->writeBytes("main " + QByteArray::number(i) + (i < 23 ? "\r\n" : ""));
        e->writeBytes("\x1b[?1049h\x1b[H\x1b[2J");
        // The H ends the cursor move, so the text put on each row is ALT. Any of it in the lines
        // checked below would mean that the wrong screen was saved.
        for (int i = 1; i <= 24; ++i)
            e->writeBytes("\x1b[" + QByteArray::number(i) + ";1HALT");
        e->resize(80, 10);
        e->writeBytes("\x1b[?1049l");
        // Going from 24 to 10 rows moves 14 main lines into the scrollback, although the main
        // screen was hidden at the time.
        QCOMPARE(e->scrollbackSize(), 14);
        for (int i = 0; i < e->lineCount(); ++i)
            QCOMPARE(e->lineText(i), QStringLiteral("main %1").arg(i));
        e->resize(80, 24);
        // Growing again takes the 14 lines back out of the scrollback, so they are neither lost
        // nor present twice.
        QCOMPARE(e->scrollbackSize(), 0);
        QCOMPARE(e->lineText(23), QStringLiteral("main 23"));
    }

    // Hiding or showing the cursor where it stands redraws its row.
    void cursorVisibilityDamagesItsRow()
    {
        Recorder r;
        auto e = r.make();
        e->writeBytes("\x1b[5;7H");
        // The call hands over the damage and clears it. Its result is dropped so that the next one
        // reports the cursor change alone.
        e->takeDamagedRows();
        e->writeBytes("\x1b[?25l");
        QVERIFY(!e->cursorVisible());
        std::vector<bool> damaged = e->takeDamagedRows();
        QVERIFY(damaged[4]);
        // Row 5 of the escape sequence is index 4, and no other row may be marked: hiding the
        // cursor must not repaint the whole screen.
        QCOMPARE(std::count(damaged.begin(), damaged.end(), true), 1);
        e->writeBytes("\x1b[?25h");
        QVERIFY(e->cursorVisible());
        QVERIFY(e->takeDamagedRows()[4]);
    }

    // Two readers of one emulator (two views, a view and a preview) each see
    // every change, whichever asked first.
    void eachReaderHasItsOwnDamage()
    {
        Recorder r;
        auto e = r.make();
        e->resize(20, 5);
        DamageCursor view;
        DamageCursor preview;
        // The first look of a new DamageCursor brings it up to date; its result is not of interest
        // here.
        e->damagedSince(view);
        e->damagedSince(preview);
        e->writeBytes("\x1b[3;1Hchanged");
        // (The row the cursor left is damaged too.)
        const std::vector<bool> first = e->damagedSince(view);
        QVERIFY(first[2]);
        QVERIFY(!first[1] && !first[3] && !first[4]);
        const std::vector<bool> again = e->damagedSince(view);
        // Looking moves the reader's own cursor forward, so a second look without a write in
        // between finds nothing.
        QCOMPARE(std::count(again.begin(), again.end(), true), 0);
        e->writeBytes("\x1b[5;1Hlast");
        // The preview, which has not looked since before both writes, sees both.
        const std::vector<bool> second = e->damagedSince(preview);
        QVERIFY(second[2]);
        QVERIFY(second[4]);
        // Row 0 is not checked, because the cursor stood there before the first write.
        QVERIFY(!second[1] && !second[3]);
        // The view sees only what came after its last look.
        const std::vector<bool> third = e->damagedSince(view);
        QVERIFY(third[4]);
        // Row 2 is left out on purpose: the cursor was there before the last write, so it may be
        // marked as well.
        QVERIFY(!third[0] && !third[1] && !third[3]);
        // Lines pushed into the scrollback: each reader counts its own.
        e->writeBytes("\n\n\n");
        // The cursor stands on the bottom row of five, so each line feed scrolls by one. The
        // view's second question gives 0, yet the preview still gets its own 3.
        QCOMPARE(e->scrolledSince(view), 3);
        QCOMPARE(e->scrolledSince(view), 0);
        QCOMPARE(e->scrolledSince(preview), 3);
    }

    void resizeFiresTheCallbackOnce()
    {
        Recorder r;
        auto e = r.make();
        e->resize(100, 30, 842, 504);
        // Same values as before, so no second call may follow; a remote side told of the size
        // would otherwise be notified for nothing.
        e->resize(100, 30, 842, 504);
        QCOMPARE(r.resizes, (QList<QList<int>>{{100, 30, 842, 504}}));
        QCOMPARE(e->columns(), 100);
        QCOMPARE(e->visibleRows(), 30);
    }

    void cellsCarryColoursAndWideCharacters()
    {
        Recorder r;
        auto e = r.make();
        // One sequence sets three things: foreground 196 of the palette, background red 1, green
        // 2, blue 3, and bold. The reset comes before the wide character.
        e->write(QStringLiteral("\x1b[38;5;196;48;2;1;2;3;1mR\x1b[0m\u4E2Dx"));
        TerminalLine line;
        e->readLine(0, line);
        QCOMPARE(line[0].fg.kind, TerminalColor::indexed);
        QCOMPARE(int(line[0].fg.index), 196);
        QCOMPARE(line[0].bg.kind, TerminalColor::rgb);
        QCOMPARE(int(line[0].bg.b), 3);
        QVERIFY(line[0].flags & TerminalCell::bold);
        // R takes cell 0, the wide character cells 1 and 2, and x cell 3.
        QCOMPARE(int(line[1].width), 2);
        QCOMPARE(int(line[2].width), 0);
        QCOMPARE(line[3].ch, U'x');
        QCOMPARE(e->lineText(0), QStringLiteral("R\u4E2Dx"));
        // Arguments are start row, start column, end row, end column, with the end column
        // excluded: cells 1 to 3 are read and the placeholder adds no character.
        QCOMPARE(e->textRange(0, 1, 0, 4), QStringLiteral("\u4E2Dx"));
    }
    // Remote output that used to corrupt memory in the emulator library.
    // Each must leave a usable screen that shows the text after it.
    void hostileOutputLeavesAWorkingScreen_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        // Written before the optional resize, to leave margins or a saved cursor that the new size
        // no longer contains. A resizeCols of 0 means no resize.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("resizeCols");
        QTest::addColumn<int>("resizeRows");
        QTest::addColumn<QByteArray>("output");
        QByteArray sgr40 = "\x1b[";
        for (int i = 1; i <= 40; ++i)
            sgr40 += QByteArray::number(i) + (i < 40 ? ";" : "m");
        // The sequence is ESC [ 1;2;3 and so on up to 40m, more parameters than a usual SGR
        // carries.
        QTest::newRow("SGR with 40 parameters") << 80 << 24 << QByteArray() << 0 << 0 << sgr40 + "AFTER";
        QTest::newRow("CSI with 19 empty parameters")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\x1b[") + QByteArray(19, ';') + "mAFTER";
        QTest::newRow("CSI with 300 parameters and sub-parameters")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\x1b[") + QByteArray(300, ':') + "1;2:3HAFTER";
        QTest::newRow("parameter of 40 digits")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\x1b[") + QByteArray(40, '9') + "@\rAFTER";
        QTest::newRow("OSC command of 40 digits") << 80 << 24 << QByteArray() << 0 << 0
                                                  << QByteArray("\x1b]") + QByteArray(40, '9')
                + ";x\x07"
                  "AFTER";
        // 38 starts an extended colour and expects more parameters after it, but here it is the
        // last one.
        QTest::newRow("SGR 38 as the sixteenth parameter")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;38mAFTER");
        // The character needs two cells and the screen has one column. Rows like this leave out
        // AFTER, which could not appear on a single line; they rely on the final check.
        QTest::newRow("wide character on a one-column screen")
            << 1 << 5 << QByteArray() << 0 << 0 << QByteArray("\xe4\x87\xa4\xe4\x87\xa4");
        QTest::newRow("wide character on a one-column double-width line")
            << 1 << 5 << QByteArray("\x1b#6") << 0 << 0 << QByteArray("\xe4\x87\xa4x");
        QTest::newRow("repeat with nothing to repeat")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\x1b[5bAFTER");
        QTest::newRow("repeat after a zero-width character")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\xe2\x80\x8b\x1b[9999bAFTER");
        QTest::newRow("title ending in ESC and a control")
            << 80 << 24 << QByteArray() << 0 << 0 << QByteArray("\x1b]0;abc\x1b\x01");
        // The region runs from row 20 to the bottom of 24 rows, and the screen then shrinks to 10,
        // so the whole region lies below it.
        QTest::newRow("scroll region past the screen after a resize")
            << 80 << 24 << QByteArray("\x1b[20r") << 80 << 10 << QByteArray(12, '\n') + "AFTER";
        QTest::newRow("top margin past the screen after a resize")
            << 80 << 24 << QByteArray("\x1b[15;20r") << 80 << 10 << QByteArray(12, '\n') + "AFTER";
        // Margins at columns 60 to 70 are set on 80 columns, then the width drops to 40. The
        // output then inserts and deletes characters and lines, operations that work within the
        // margins.
        QTest::newRow("left margin past the screen after a resize")
            << 80 << 24 << QByteArray("\x1b[?69h\x1b[60;70s") << 40 << 24
            << QByteArray("\x1b[?69h\x1b[5;5H\x1b[2@\x1b[3P\x1b[L\x1b[MAFTER");
        // The saved position is row 20, column 70, and the screen it is restored to has one row of
        // 40 columns.
        QTest::newRow("cursor restored below a shrunken screen") << 80 << 24
                                                                 << QByteArray("\x1b[20;70H\x1b"
                                                                               "7")
                                                                 << 40 << 1
                                                                 << QByteArray("\x1b"
                                                                               "8x\tAFTER");
        QTest::newRow("alternate screen left after a shrink")
            << 80 << 24 << QByteArray("\x1b[20;70H\x1b[?1049h") << 40 << 1 << QByteArray("\x1b[?1049lx\tAFTER");
        QTest::newRow("UTF-8 sequence split by a control")
            << 80 << 24 << QByteArray("\xc2\x05") << 0 << 0 << QByteArray("\x90\x09\rAFTER");
    }

    // A UTF-8 sequence interrupted by a control byte can complete into a C1
    // code point; it shows as one replacement character, not a cursor move.
    void splitSequenceCompletingIntoAControlShowsReplacement()
    {
        Recorder r;
        auto e = r.make();
        e->resize(80, 24);
        // C2 opens a two-byte character, and the control byte 05 comes before its second byte.
        // With 90 that would make U+0090, which as a C1 control starts a device control string and
        // would swallow the x.
        e->writeBytes("\xc2\x05");
        e->writeBytes("\x90x");
        QCOMPARE(e->lineText(0).left(2), QStringLiteral("\uFFFDx"));
        QCOMPARE(e->cursorColumn(), 2);
    }

    // Sets the size, writes the preparation, resizes if asked, then writes the hostile output and
    // reads everything back. The order matters, since many rows depend on state left from before
    // the resize.
    void hostileOutputLeavesAWorkingScreen()
    {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QByteArray, before);
        QFETCH(int, resizeCols);
        QFETCH(int, resizeRows);
        QFETCH(QByteArray, output);
        Recorder r;
        auto e = r.make();
        e->resize(cols, rows);
        e->writeBytes(before);
        if (resizeCols > 0)
            e->resize(resizeCols, resizeRows);
        e->writeBytes(output);
        fuzz::readEverything(*e);
        // The marker may have scrolled or been placed anywhere, so all lines including the
        // scrollback are searched. Rows without it skip this step.
        if (output.endsWith("AFTER")) {
            bool found = false;
            for (int l = 0; l < e->lineCount(); ++l)
                found = found || e->lineText(l).contains(QStringLiteral("AFTER"));
            QVERIFY2(found, qPrintable(screenText(*e)));
        }
        // Still a working terminal.
        e->writeBytes("\x1b[2J\x1b[Hok");
        // On a one-column screen just the o fits on the first row, so the expected text is cut to
        // the width.
        QCOMPARE(e->lineText(e->lineCount() - e->visibleRows()).left(2), QStringLiteral("ok").left(e->columns()));
    }

    // The parameters an over-long SGR still holds are honoured; the rest are
    // dropped, and the sequence does not leak into the text.
    void overLongSgrKeepsTheParametersItCanHonour()
    {
        Recorder r;
        auto e = r.make();
        QByteArray sgr = "\x1b[1;3;4;7;9";
        // Five attributes and 35 times the colour 31 make 40 parameters. The attributes come
        // first, so they are among those that must survive.
        for (int i = 0; i < 35; ++i)
            sgr += ";31";
        e->writeBytes(sgr + "mX\x1b[0mY");
        TerminalLine line;
        e->readLine(0, line);
        QCOMPARE(e->lineText(0), QStringLiteral("XY"));
        const int f = line[0].flags;
        QVERIFY(f & TerminalCell::bold);
        QVERIFY(f & TerminalCell::italic);
        QVERIFY(f & TerminalCell::underline);
        QVERIFY(f & TerminalCell::reverse);
        QVERIFY(f & TerminalCell::strike);
        QCOMPARE(line[0].fg.kind, TerminalColor::indexed);
        // The reset after X has to work as usual: Y carries none of the attributes.
        QCOMPARE(line[1].flags, uint8_t(0));
    }

    // Status-string requests get well-formed answers that carry no remote text.
    void statusStringReplies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        // The request names a setting by its final letters, and the answer repeats them after the
        // current value. A 1 in front means the request was understood; the unknown one gets 0 and
        // none of its text.
        QTest::newRow("scroll region") << QByteArray("\x1b[3;10r\x1bP$qr\x1b\\") << QByteArray("\x1bP1$r3;10r\x1b\\");
        QTest::newRow("SGR") << QByteArray("\x1b[1;4m\x1bP$qm\x1b\\") << QByteArray("\x1bP1$r1;4m\x1b\\");
        QTest::newRow("cursor style") << QByteArray("\x1b[4 q\x1bP$q q\x1b\\") << QByteArray("\x1bP1$r4 q\x1b\\");
        QTest::newRow("unknown") << QByteArray("\x1bP$qzz\x1b\\") << QByteArray("\x1bP0$r\x1b\\");
    }

    void statusStringReplies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        Recorder r;
        auto e = r.make();
        e->writeBytes(request);
        QCOMPARE(r.all(), reply);
    }

    // Output streaming while the screen is resized at random, down to one
    // cell and back: nothing breaks and the last text is on screen.
    void resizeStormWhileOutputStreams()
    {
        QFile f(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/vim_session.bin"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray data = f.readAll();
        QByteArray mixed;
        // Each line mixes a colour from 30 to 37, two wide characters and an e with a combining
        // accent, so resizes hit wide and composed cells as well as plain ones.
        for (int i = 0; i < 400; ++i)
            mixed += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i)
                + " \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\x1b[0m\r\n";
        data += mixed;
        Recorder r;
        auto e = r.make();
        // Fixed seed: a failure comes back with the same pieces and the same sizes.
        QRandomGenerator rng(7);
        qsizetype at = 0;
        while (at < data.size()) {
            const int len = rng.bounded(1, 700);
            e->writeBytes(data.mid(at, len));
            at += len;
            // About one write in three is followed by a resize, to 1 to 199 columns and 1 to 69
            // rows, because the upper bounds are excluded.
            if (rng.bounded(3) == 0)
                e->resize(rng.bounded(1, 200), rng.bounded(1, 70));
            // Reading in the middle of the storm checks states that a later write or resize would
            // cover up.
            if (rng.bounded(5) == 0)
                fuzz::readEverything(*e);
        }
        // A known size at the end lets the last line fit whole, whatever size the storm left
        // behind.
        e->resize(80, 24);
        e->writeBytes("\x1b[0m\r\nthe end");
        // cursorRow() counts from the top of the screen, so the scrollback lines are added to get
        // the line number.
        QCOMPARE(e->lineText(e->lineCount() - e->visibleRows() + e->cursorRow()), QStringLiteral("the end"));
    }

    // Every input the fuzzer kept (crashes it found, and a seed corpus)
    // replayed through the same operations.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/terminal_emulator"));
        const QStringList files = dir.entryList(QDir::Files);
        // An unset variable or a wrong directory fails here, instead of passing with no input
        // replayed.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            QByteArray answers;
            bool answering = false;
            TerminalEmulator e(
                [&answers, &answering](const QByteArray& out) {
                    // runOperations gets a pointer to this flag, so output is collected just while
                    // the flag is set and the rest is ignored.
                    if (answering)
                        answers += out;
                },
                nullptr, [](const QString&) {});
            fuzz::runOperations(e, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                                &answering);
            // Answers contain control bytes, so they are percent-encoded to stay readable in the
            // failure message beside the input's name.
            QVERIFY2(fuzz::answersAreSound(answers), qPrintable(name + QStringLiteral(": ") + answers.toPercentEncoding()));
        }
    }

    void scrollbackClearRequestEmptiesHistory()
    {
        Recorder r;
        auto e = r.make();
        // 40 lines and the empty last row make 41, so 17 are in the scrollback before the request.
        for (int i = 0; i < 40; ++i)
            e->writeBytes("row " + QByteArray::number(i) + "\r\n");
        QVERIFY(e->scrollbackSize() > 0);
        e->writeBytes("\x1b[3J");
        QCOMPARE(e->scrollbackSize(), 0);
        // With the history gone, line numbers equal screen rows. The row above the cursor still
        // shows the newest line, so the visible screen was not cleared along with it.
        QCOMPARE(e->lineText(e->cursorRow() - 1), QStringLiteral("row 39"));
    }
};

// The emulator is tested without a view, so no display is needed.
QTEST_GUILESS_MAIN(TestTerminalEmulator)
#include "test_terminal_emulator.moc"

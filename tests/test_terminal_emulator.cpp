#include "features/terminal/domain/terminal_emulator.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace tarvik;

namespace {
struct Recorder {
    QList<QByteArray> output;
    QList<QString> titles;
    QList<QList<int>> resizes;
    std::unique_ptr<TerminalEmulator> make()
    {
        return std::make_unique<TerminalEmulator>(
            [this](const QByteArray& b) { output << b; },
            [this](int c, int r, int w, int h) { resizes << QList<int>{c, r, w, h}; },
            [this](const QString& t) { titles << t; });
    }
    QByteArray all() const
    {
        QByteArray out;
        for (const auto& b : output)
            out += b;
        return out;
    }
};

QString screenText(const TerminalEmulator& e)
{
    QStringList lines;
    const int first = e.lineCount() - e.visibleRows();
    for (int i = 0; i < e.visibleRows(); ++i)
        lines << e.lineText(first + i);
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\ncursor %1,%2 alt %3")
                                               .arg(e.cursorRow())
                                               .arg(e.cursorColumn())
                                               .arg(e.isAlternateBuffer());
}
}

class TestTerminalEmulator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each special key × modifiers × mode, as the on-screen keyboard and the
    // physical keyboard rely on.
    void keyEncodings_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("mods"); // letters s a c
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("expected");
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
        row("shift ctrl tab", TerminalKey::tab, "sc", "", "\x1b[Z");
        row("ctrl tab", TerminalKey::tab, "c", "", "\t");
        row("alt tab", TerminalKey::tab, "a", "", "\t");
        row("enter", TerminalKey::enter, "", "", "\r");
        row("enter newline mode", TerminalKey::enter, "", newLine, "\r\n");
        row("enter ctrl", TerminalKey::enter, "c", "", "\r");
        row("backspace", TerminalKey::backspace, "", "", "\x7f");
        row("backspace alt", TerminalKey::backspace, "a", "", "\x17");
        row("backspace ctrl alt", TerminalKey::backspace, "ac", "", "\x17");
        row("backspace ctrl", TerminalKey::backspace, "c", "", "\x08");
        row("backspace shift", TerminalKey::backspace, "s", "", "\x7f");
        row("up", TerminalKey::arrowUp, "", "", "\x1b[A");
        row("up cursor mode", TerminalKey::arrowUp, "", cursorMode, "\x1bOA");
        row("down cursor mode", TerminalKey::arrowDown, "", cursorMode, "\x1bOB");
        row("up shift", TerminalKey::arrowUp, "s", "", "\x1b[1;5A");
        row("down alt", TerminalKey::arrowDown, "a", cursorMode, "\x1b[1;5B");
        row("right", TerminalKey::arrowRight, "", "", "\x1b[C");
        row("left cursor mode", TerminalKey::arrowLeft, "", cursorMode, "\x1bOD");
        row("right ctrl", TerminalKey::arrowRight, "c", "", "\x1b[1;5C");
        row("left alt", TerminalKey::arrowLeft, "a", "", "\x1b[1;5D");
        row("right ctrl alt: nothing", TerminalKey::arrowRight, "ac", "", "");
        row("right shift main: nothing", TerminalKey::arrowRight, "s", "", "");
        row("right shift alt screen", TerminalKey::arrowRight, "s", alt, "\x1b[1;2C");
        row("left shift ctrl alt screen", TerminalKey::arrowLeft, "sc", alt, "\x1b[1;6D");
        row("left shift alt ctrl alt screen", TerminalKey::arrowLeft, "sac", alt, "\x1b[1;8D");
        row("home", TerminalKey::home, "", "", "\x1b[H");
        row("end cursor mode", TerminalKey::end, "", cursorMode, "\x1bOF");
        row("home shift", TerminalKey::home, "s", "", "\x1b[1;2H");
        row("end ctrl alt", TerminalKey::end, "ac", "", "\x1b[1;7F");
        row("delete", TerminalKey::del, "", "", "\x1b[3~");
        row("delete ctrl", TerminalKey::del, "c", "", "\x1b[3;5~");
        row("pgup", TerminalKey::pageUp, "", "", "\x1b[5~");
        row("pgdn shift alt", TerminalKey::pageDown, "sa", "", "\x1b[6;4~");
        row("space", TerminalKey::space, "", "", " ");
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
        r.output.clear();
        e->keyInput(static_cast<TerminalKey>(key), mods.contains('s'), mods.contains('a'), mods.contains('c'));
        QCOMPARE(r.all(), expected);
        QVERIFY(r.output.size() <= 1);
    }

    void characterInput_data()
    {
        QTest::addColumn<uint>("cp");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ctrl c") << uint('c') << false << true << QByteArray("\x03");
        QTest::newRow("ctrl a") << uint('a') << false << true << QByteArray("\x01");
        QTest::newRow("ctrl z") << uint('z') << false << true << QByteArray("\x1a");
        QTest::newRow("ctrl [") << uint('[') << false << true << QByteArray("\x1b");
        QTest::newRow("ctrl _") << uint('_') << false << true << QByteArray("\x1f");
        QTest::newRow("ctrl A: nothing") << uint('A') << false << true << QByteArray();
        QTest::newRow("ctrl 1: nothing") << uint('1') << false << true << QByteArray();
        QTest::newRow("alt b") << uint('b') << true << false << QByteArray("\x1b" "B");
        QTest::newRow("alt 1: nothing") << uint('1') << true << false << QByteArray();
        QTest::newRow("ctrl wins") << uint('c') << true << true << QByteArray("\x03");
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
        QCOMPARE(r.titles, QList<QString>{QStringLiteral("MARK-TITLE")});
        // Title and icon reports, DECRQSS, OSC 52 clipboard writes and
        // queries: whatever comes back must not carry the remote's text.
        e->writeBytes("\x1b[21t\x1b[20t\x1b[22;0t\x1bP$qMARK-DCS\x1b\\\x1b]52;c;TUFSSy1DTElQ\x07"
                      "\x1b]52;c;?\x07\x1b]l?\x1b\\");
        const QByteArray replies = r.all();
        QVERIFY2(!replies.contains("MARK"), replies.constData());
        QVERIFY(!replies.contains("TUFSSy1DTElQ"));
        // Ordinary queries still get their answers.
        r.output.clear();
        e->writeBytes("\x1b[6n");
        QCOMPARE(r.all(), QByteArray("\x1b[1;1R"));
    }

    void titleSplitAcrossWrites()
    {
        Recorder r;
        auto e = r.make();
        e->writeBytes("before\x1b]0;half");
        e->writeBytes(" and half\x07" "after");
        e->writeBytes("\x1b");
        e->writeBytes("]2;second\x1b\\");
        QCOMPARE(r.titles, (QList<QString>{QStringLiteral("half and half"), QStringLiteral("second")}));
        QCOMPARE(e->lineText(0), QStringLiteral("beforeafter"));
    }

    void recordedSessionInRandomChunksMatchesOneWrite()
    {
        QFile f(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/vim_session.bin"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray session = f.readAll();
        // Compare inside the editor (alternate screen) and at the end.
        const qsizetype leave = session.indexOf("\x1b[?1049l");
        QVERIFY(leave > 0);
        for (const QByteArray& data : {session.left(leave), session}) {
            Recorder whole;
            auto one = whole.make();
            one->writeBytes(data);
            const QString expected = screenText(*one);
            QRandomGenerator rng(42);
            for (int round = 0; round < 30; ++round) {
                Recorder parts;
                auto e = parts.make();
                qsizetype at = 0;
                while (at < data.size()) {
                    const int len = rng.bounded(1, 64);
                    e->writeBytes(data.mid(at, len));
                    at += len;
                }
                QCOMPARE(screenText(*e), expected);
                QCOMPARE(parts.titles, whole.titles);
            }
        }
    }

    void alternateScreenAndBufferReading()
    {
        Recorder r;
        auto e = r.make();
        for (int i = 0; i < 30; ++i)
            e->writeBytes(QByteArray("line ") + QByteArray::number(i) + "\r\n");
        QVERIFY(!e->isAlternateBuffer());
        QCOMPARE(e->visibleRows(), 24);
        QCOMPARE(e->lineCount(), 24 + 7);
        QCOMPARE(e->lineText(0), QStringLiteral("line 0"));
        QCOMPARE(e->cursorRow(), 23);
        e->writeBytes("\x1b[?1049h\x1b[H\x1b[2Jtop\x1b[5;3Hhere");
        QVERIFY(e->isAlternateBuffer());
        QCOMPARE(e->lineCount(), 24);
        QCOMPARE(e->cursorRow(), 4);
        QCOMPARE(e->lineText(4), QStringLiteral("  here"));
        e->writeBytes("\x1b[?1049l");
        QVERIFY(!e->isAlternateBuffer());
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
        QCOMPARE(e->lineText(0), QStringLiteral("row %1").arg(12000 - 23 - 10000));
    }

    void resizeFiresTheCallbackOnce()
    {
        Recorder r;
        auto e = r.make();
        e->resize(100, 30, 842, 504);
        e->resize(100, 30, 842, 504);
        QCOMPARE(r.resizes, (QList<QList<int>>{{100, 30, 842, 504}}));
        QCOMPARE(e->columns(), 100);
        QCOMPARE(e->visibleRows(), 30);
    }

    void cellsCarryColoursAndWideCharacters()
    {
        Recorder r;
        auto e = r.make();
        e->write(QStringLiteral("\x1b[38;5;196;48;2;1;2;3;1mR\x1b[0m\u4E2Dx"));
        TerminalLine line;
        e->readLine(0, line);
        QCOMPARE(line[0].fg.kind, TerminalColor::indexed);
        QCOMPARE(int(line[0].fg.index), 196);
        QCOMPARE(line[0].bg.kind, TerminalColor::rgb);
        QCOMPARE(int(line[0].bg.b), 3);
        QVERIFY(line[0].flags & TerminalCell::bold);
        QCOMPARE(int(line[1].width), 2);
        QCOMPARE(int(line[2].width), 0);
        QCOMPARE(line[3].ch, U'x');
        QCOMPARE(e->lineText(0), QStringLiteral("R\u4E2Dx"));
        QCOMPARE(e->textRange(0, 1, 0, 4), QStringLiteral("\u4E2Dx"));
    }
};

QTEST_GUILESS_MAIN(TestTerminalEmulator)
#include "test_terminal_emulator.moc"

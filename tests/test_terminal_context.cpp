/*
 * Checks how TerminalContext turns raw terminal output into text that can be searched. Output is
 * stripped of escape sequences, appended to a buffer that keeps a bounded tail, and then scanned
 * for the last exit code and the working directory in a shell prompt. Most tests are tables whose
 * rows fix the exact edges of these rules. The last test runs the steps in sequence, with damaged
 * characters placed before the prompt.
 */
#include "core/util/utf8_chunk_decoder.h"
#include "features/terminal/domain/terminal_context.h"

#include <QTest>

using namespace tarvik;

class TestTerminalContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stripAnsi_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("sgr") << "\x1b[1;32mok\x1b[0m"
                             << "ok";
        QTest::newRow("crlf") << "a\r\nb"
                              << "a\nb";
        // Only a carriage return followed by a line feed is folded; one at the end may still get
        // its line feed in a later chunk.
        QTest::newRow("final cr kept") << "a\r"
                                       << "a\r";
        // Outside CSI sequences, ESC goes together with the one character after it. Here that is
        // the parenthesis, so the B stays as text; in the OSC row below it is the closing bracket.
        QTest::newRow("charset escape") << "\x1b(Bx"
                                        << "Bx";
        // A CSI sequence that ends before its final letter is removed as far as it goes, so no
        // stray digits remain.
        QTest::newRow("unterminated csi") << "\x1b[12"
                                          << "";
        QTest::newRow("final esc") << "abc\x1b"
                                   << "abc";
        QTest::newRow("osc title text stays") << "\x1b]0;title\x07$ "
                                              << "0;title\x07$ ";
        QTest::newRow("controls kept") << "a\tb\x08\x07"
                                       << "a\tb\x08\x07";
        QTest::newRow("private csi") << "\x1b[?2004hx"
                                     << "x";
    }
    void stripAnsi()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(TerminalContext::stripAnsi(in), out);
    }

    void appendKeepsTheLast20000()
    {
        TerminalContext c;
        const QString first = QString(10000, QLatin1Char('a')) + QString(5000, QLatin1Char('b'));
        const QString second(10000, QLatin1Char('c'));
        c.append(first);
        // 15000 and 10000 characters make 25000, so 5000 are dropped from the front: what is left
        // of first is 5000 a and 5000 b.
        c.append(second);
        QCOMPARE(c.recentOutput().size(), 20000);
        QCOMPARE(c.recentOutput(), first.right(10000) + second);
        c.clear();
        QVERIFY(c.recentOutput().isEmpty());
    }

    void exitCode_data()
    {
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<int>("expected"); // -999 = none
        QTest::newRow("zsh earliest wins") << "x\nzsh: exit 2\nmore\nzsh: exit 7\n$ " << 2;
        QTest::newRow("exit line") << "$ false\nexit 3\n" << 3;
        QTest::newRow("negative with blanks") << "out\n   exit -1   " << -1;
        // Split at line feeds this is nine pieces, and the search covers the last eight, so the
        // exit line is just outside. The next row has eight pieces, counting the empty one after
        // the final line feed; the row after it has nine again.
        QTest::newRow("too far back") << "exit 3\n1\n2\n3\n4\n5\n6\n7\n8" << -999;
        QTest::newRow("within the last 8 with trailing newline") << "exit 4\n1\n2\n3\n4\n5\n6\n" << 4;
        QTest::newRow("trailing newline counts as a piece") << "exit 4\n1\n2\n3\n4\n5\n6\n7\n" << -999;
        QTest::newRow("nothing") << "$ ls\nfile\n" << -999;
        // The 4000 x push the zsh text out of the range searched for that form. The line is still
        // among the last eight pieces, so this also shows that a plain exit line may not have the
        // zsh prefix.
        QTest::newRow("zsh beyond the last 4000") << "zsh: exit 9\n" + QString(4000, QLatin1Char('x')) << -999;
        // Too large for an int: an exit code that cannot be converted counts as none.
        QTest::newRow("not a number") << "exit 99999999999999999999" << -999;
    }
    void exitCode()
    {
        QFETCH(QString, buffer);
        QFETCH(int, expected);
        TerminalContext c;
        c.append(buffer);
        const auto got = c.detectLastExitCode();
        if (expected == -999)
            QCOMPARE(got, std::nullopt);
        else
            QCOMPARE(got, std::optional<int>(expected));
    }

    void workingDirectory_data()
    {
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QString>("expected"); // null = none
        QTest::newRow("last prompt wins") << "root@box:/etc# ls\nfile\nme@box:~/src$ "
                                          << "~/src";
        // A null string stands for no prompt found, while the empty string in the row "empty dir"
        // means a prompt whose directory part is empty. The test tells the two apart with
        // isNull().
        QTest::newRow("none") << "no prompt here\n" << QString();
        QTest::newRow("set minus") << "me@host:/tmp\u2216 "
                                   << "/tmp";
        QTest::newRow("empty dir") << "me@host:$ "
                                   << "";
        QTest::newRow("percent") << "me@mac:~/work% "
                                 << "~/work";
        // The directory is everything between the colon and the prompt sign, leading and inner
        // blanks included.
        QTest::newRow("untrimmed") << "me@h: /a b$ "
                                   << " /a b";
    }
    void workingDirectory()
    {
        QFETCH(QString, buffer);
        QFETCH(QString, expected);
        TerminalContext c;
        c.append(buffer);
        const auto got = c.detectWorkingDirectory();
        if (expected.isNull())
            QCOMPARE(got, std::nullopt);
        else
            QCOMPARE(got, std::optional<QString>(expected));
    }

    // Output with broken or split characters, then prompts: the patterns
    // still match afterwards (they fail on any unpaired surrogate).
    void brokenCharactersDoNotStopDetection_data()
    {
        QTest::addColumn<QString>("before");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The emoji is two UTF-16 units, D83D and DE00. Removing ESC with just one unit after it
        // would leave DE00 unpaired.
        QTest::newRow("escape before an emoji") << QStringLiteral("\x1b") + emoji + QStringLiteral(" done\n");
        // In turn: a surrogate encoded as UTF-8, two bytes that cannot occur in UTF-8, and a
        // four-byte sequence broken off by the line feed.
        QTest::newRow("invalid UTF-8 decoded")
            << Utf8ChunkDecoder().add(QByteArray("\xed\xa0\x80 \xff\xfe \xf0\x9f") + "\n");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QStringLiteral("x\n");
        QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xDE00) + QStringLiteral("\n");
        // The text is two units longer than the limit: 1 for x, 2 for the emoji and limit - 1 for
        // the b. Cutting exactly two units would remove x and the first half of the emoji, leaving
        // its second half at the front.
        QTest::newRow("pair split by the size limit")
            << QStringLiteral("x") + emoji + QString(TerminalContext::limit - 1, QLatin1Char('b'));
    }

    void brokenCharactersDoNotStopDetection()
    {
        QFETCH(QString, before);
        TerminalContext c;
        c.append(TerminalContext::stripAnsi(before));
        QVERIFY(c.recentOutput().isValidUtf16());
        // The leading line feed puts the prompt on a line of its own, whatever the damaged text
        // ended with.
        c.append(TerminalContext::stripAnsi(QStringLiteral("\nme@box:/srv/www$ exit 3\n")));
        QCOMPARE(c.detectWorkingDirectory(), std::optional<QString>(QStringLiteral("/srv/www")));
        c.append(QStringLiteral("zsh: exit 7\n"));
        QCOMPARE(c.detectLastExitCode(), std::optional<int>(7));
    }
};

// No widgets are used, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestTerminalContext)
#include "test_terminal_context.moc"

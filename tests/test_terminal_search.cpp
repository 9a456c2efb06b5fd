// Search over the emulator's scrollback and screen as text.
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/domain/terminal_search.h"

#include <QTest>

using namespace tarvik;

namespace {
std::unique_ptr<TerminalEmulator> emulatorWith(const QByteArray& output, int cols = 20, int rows = 5)
{
    auto e = std::make_unique<TerminalEmulator>([](const QByteArray&) {}, [](int, int, int, int) {},
                                                [](const QString&) {});
    e->resize(cols, rows);
    e->writeBytes(output);
    return e;
}
} // namespace

class TestTerminalSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matches_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<TerminalMatch>>("expected");
        const QByteArray lines = "alpha\r\nBeta beta\r\ngamma\r\n";
        // Lines 0-2 of 5 rows: nothing in the scrollback yet.
        QTest::newRow("plain, any case") << lines << "beta" << false << false
                                         << QList<TerminalMatch>{{1, 0, 1, 4}, {1, 5, 1, 9}};
        QTest::newRow("plain, case") << lines << "beta" << false << true << QList<TerminalMatch>{{1, 5, 1, 9}};
        QTest::newRow("regex") << lines << "^[ag]\\w+a$" << true << false
                               << QList<TerminalMatch>{{0, 0, 0, 5}, {2, 0, 2, 5}};
        QTest::newRow("empty matches do not count") << lines << "x*" << true << false << QList<TerminalMatch>{};
        // 26 letters wrap at 20: one line of text over two rows.
        QTest::newRow("over a wrap") << QByteArray("abcdefghijklmnopqrstuvwxyz\r\n") << "stuv" << false << false
                                     << QList<TerminalMatch>{{0, 18, 1, 2}};
        // Each CJK character takes two columns.
        QTest::newRow("wide") << QByteArray("x\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e y\r\n") << "\u672c\u8a9e" << false
                              << false << QList<TerminalMatch>{{0, 3, 0, 7}};
        QTest::newRow("combining") << QByteArray("cafe\xcc\x81 ok\r\n") << "e\u0301 ok" << false << false
                                   << QList<TerminalMatch>{{0, 3, 0, 7}};
        QTest::newRow("trailing blanks are not text") << QByteArray("a   \r\nb\r\n") << "a " << false << false
                                                      << QList<TerminalMatch>{};
        // Eight lines on five rows: the first three went into the scrollback
        // and keep their line numbers.
        QTest::newRow("into the scrollback") << QByteArray("m1\r\nx\r\nm3\r\nx\r\nx\r\nx\r\nx\r\nm8") << "m" << false
                                             << false << QList<TerminalMatch>{{0, 0, 0, 1}, {2, 0, 2, 1}, {7, 0, 7, 1}};
    }
    void matches()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<TerminalMatch>, expected);
        auto e = emulatorWith(output);
        const TerminalSearchResult r = searchTerminal(*e, {text, regex, caseSensitive});
        QCOMPARE(r.error, QString());
        QCOMPARE(r.matches, expected);
    }

    void badExpressionSaysWhy()
    {
        auto e = emulatorWith("text\r\n");
        const TerminalSearchResult r = searchTerminal(*e, {QStringLiteral("(unclosed"), true, false});
        QVERIFY(r.matches.isEmpty());
        QVERIFY(r.error.contains(QStringLiteral("missing")));
    }

    // A catastrophic expression on a full scrollback comes back (the
    // expression engine's own limit ends each line, the time bound the
    // search); the match bound holds too.
    void boundsHold()
    {
        QByteArray out;
        for (int i = 0; i < 2000; ++i)
            out += QByteArray(60, 'a') + "!\r\n";
        auto e = emulatorWith(out, 80, 24);
        const TerminalSearchResult r = searchTerminal(*e, {QStringLiteral("(a|aa)+$"), true, false}, 200);
        QVERIFY(r.matches.isEmpty());
        const TerminalSearchResult many = searchTerminal(*e, {QStringLiteral("a"), false, false}, 10000, 500);
        QCOMPARE(many.matches.size(), 500);
        QVERIFY(many.cutShort);
    }
};

QTEST_APPLESS_MAIN(TestTerminalSearch)
#include "test_terminal_search.moc"

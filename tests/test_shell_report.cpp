// What a shell says about itself in OSC 7 and OSC 133, and the control
// string filter handing those strings on.
#include "features/terminal/domain/control_string_filter.h"
#include "features/terminal/domain/shell_report.h"

#include <QTest>

using namespace tarvik;

class TestShellReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The kind column holds the enum's number: 0 for a folder, 1 for the end of a command, 2 for a
    // prompt. A kind of -1 expects no report at all, while an exit code of -1 still expects a
    // report, just without a status.
    void reports_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<int>("kind"); // -1: none
        QTest::addColumn<QString>("directory");
        QTest::addColumn<int>("exitCode"); // -1: none
        QTest::newRow("folder") << "7;file://box/srv/app" << 0 << "/srv/app" << -1;
        QTest::newRow("folder, no host") << "7;file:///tmp" << 0 << "/tmp" << -1;
        // The percent codes are decoded as UTF-8 bytes, so the pair %C3%A9 becomes the one
        // character U+00E9.
        QTest::newRow("folder, encoded") << "7;file://h/a%20b/%C3%A9" << 0 << "/a b/\u00e9" << -1;
        QTest::newRow("folder, not a file URL") << "7;https://h/x" << -1 << "" << -1;
        QTest::newRow("folder, no path") << "7;file://host" << -1 << "" << -1;
        QTest::newRow("folder, encoded NUL") << "7;file://h/a%00b" << -1 << "" << -1;
        QTest::newRow("end with status") << "133;D;127" << 1 << "" << 127;
        QTest::newRow("end, negative") << "133;D;-1" << 1 << "" << -1;
        QTest::newRow("end without status") << "133;D" << 1 << "" << -1;
        QTest::newRow("end, bad status") << "133;D;x9" << 1 << "" << -1;
        // The number does not fit an int. The status is dropped, but the end of the command is
        // still reported.
        QTest::newRow("end, huge status") << "133;D;99999999999999" << 1 << "" << -1;
        QTest::newRow("prompt mark") << "133;A;aid=5" << 2 << "" << -1;
        QTest::newRow("empty mark") << "133;" << -1 << "" << -1;
        QTest::newRow("title") << "0;my title" << -1 << "" << -1;
    }
    void reports()
    {
        QFETCH(QString, payload);
        QFETCH(int, kind);
        QFETCH(QString, directory);
        QFETCH(int, exitCode);
        const std::optional<ShellReport> r = parseShellReport(payload);
        QCOMPARE(r.has_value(), kind >= 0);
        if (!r)
            return;
        QCOMPARE(static_cast<int>(r->kind), kind);
        QCOMPARE(r->directory, directory);
        // The column uses -1 for "no status", so the one row where the shell really sends -1 needs
        // its own comparison.
        if (payload == QLatin1String("133;D;-1"))
            QCOMPARE(r->exitCode, std::optional<int>(-1));
        else
            QCOMPARE(r->exitCode, exitCode < 0 ? std::nullopt : std::optional<int>(exitCode));
    }

    // The filter hands on OSC 7 and 133 strings whole, however they end (BEL,
    // ESC \, C1 ST) and however they are cut; not titles, not a string cut
    // short by another escape or its length bound.
    void filterHandsOnShellStrings()
    {
        ControlStringFilter f;
        // The literals are split after \x07 because b and d are hex digits and would otherwise be
        // read as part of the escape.
        const QString text = QStringLiteral("a\x1b]133;D;0\x07" "b\x1b]7;file://h/x\x1b\\" "c\u009d133;A\u009c"
                                            "\x1b]0;title\x07\x1b]133;D;1\x1b[31m\x1b]7;")
            + QString(ControlStringFilter::maxStringLength, QLatin1Char('x')) + QStringLiteral("\x07" "d");
        QString out;
        // Feeding single characters cuts the strings at every possible place, so the filter must
        // keep its state between calls.
        for (const QChar c : text)
            out += f.filter(QString(c));
        // The colour escape that cuts "133;D;1" short passes through, and that report is lost. The
        // last string is two characters over the bound: "7;" and all but two of the x's fill it,
        // and the last two x's, the BEL and the d come out as plain text.
        QCOMPARE(out, QStringLiteral("abc\x1b[31mxx\x07" "d")); // "7;" counts towards the bound
        QCOMPARE(f.takeShellReports(),
                 (QStringList{QStringLiteral("133;D;0"), QStringLiteral("7;file://h/x"), QStringLiteral("133;A")}));
        // Taking the reports empties the list, so none is handled twice.
        QVERIFY(f.takeShellReports().isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestShellReport)
#include "test_shell_report.moc"

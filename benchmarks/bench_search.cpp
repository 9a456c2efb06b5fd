// Search over a full scrollback (10,000 lines at 80 columns plus the
// screen): plain, any case, and a regular expression, medians of 15 runs,
// beside grep over the same text in a file (process start included, as a
// yardstick rather than a race). Goal: under 50 ms.
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/domain/terminal_search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tarvik;

// The same generated text goes to the emulator and to a temporary file, so the two searches work
// on like input. Returns 1 when the file can't be opened or written.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TerminalEmulator e([](const QByteArray&) {}, [](int, int, int, int) {}, [](const QString&) {});
    e.resize(80, 24);
    QByteArray all;
    // The longest line is 74 columns (16 + 8 + 2 + 2 + 34 + 4 + 8), so none wraps at 80 and one
    // line of text stays one row of the terminal.
    for (int i = 0; i < 10100; ++i) {
        const QByteArray line = "2026-12-18T09:" + QByteArray::number(10 + i % 50) + " worker[" + QByteArray::number(i % 97)
            + "] " + (i % 250 == 0 ? "ERROR connection reset by peer" : "request served in 12 ms, cache hit")
            + " id=" + QByteArray::number(i * 7919) + "\r\n";
        all += line;
    }
    e.writeBytes(all);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("scrollback.txt")));
    // With the carriage returns left in, grep would see one between the final 5 and the line end,
    // and the regex case's $ would not match there.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(all).replace("\r\n", "\n")) < 0)
        return 1;
    // Buffered data has to reach the file before grep, a separate process, opens it.
    file.close();
    // Sorts its own copy, so the caller's order stays. With 15 values, index 7 is the middle one;
    // the list must not be empty.
    auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    struct Case {
        const char* name;
        TerminalSearchQuery query;
        QStringList grep;
    };
    const QList<Case> cases{
        {"plain", {QStringLiteral("ERROR"), false, true}, {QStringLiteral("-c"), QStringLiteral("-F"), QStringLiteral("ERROR")}},
        {"any case", {QStringLiteral("error"), false, false}, {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("error")}},
        {"regex", {QStringLiteral("worker\\[(1|2)3\\].*id=\\d+5$"), true, false},
         {QStringLiteral("-c"), QStringLiteral("-E"), QStringLiteral("worker\\[(1|2)3\\].*id=[0-9]+5$")}},
    };
    std::printf("search over %d lines of scrollback + 24 rows (medians of 15):\n", e.scrollbackSize());
    for (const Case& c : cases) {
        QList<double> ours, grep;
        qsizetype found = 0;
        for (int round = 0; round < 15; ++round) {
            QElapsedTimer t;
            t.start();
            found = searchTerminal(e, c.query, 10000).matches.size();
            ours << static_cast<double>(t.nsecsElapsed()) / 1e6;
            QProcess p;
            t.restart();
            p.start(QStringLiteral("grep"), QStringList(c.grep) << file.fileName());
            p.waitForFinished();
            grep << static_cast<double>(t.nsecsElapsed()) / 1e6;
        }
        std::printf("  %-9s %6.1f ms (%lld matches); grep %6.1f ms\n", c.name, median(ours),
                    static_cast<long long>(found), median(grep));
    }
    return 0;
}

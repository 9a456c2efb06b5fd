/*
 * Checks which questions are suggested for a given terminal state, comparing the whole list so
 * that order and number count as much as wording. Each row describes an exit code, output,
 * directory and host, which table() packs into an AiContextPacket for suggestAiQuestions(). The
 * expected lists show the scheme: an opening question chosen by exit code, then questions drawn
 * from the context, then general ones until there are five.
 */
#include "features/ai/domain/ai_suggestions.h"

#include <QTest>

using namespace tarvik;

class TestAiSuggestions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data()
    {
        // An int column cannot hold "no value", so a number outside the codes used here stands in
        // and is turned into nullopt by table().
        QTest::addColumn<int>("exit"); // -999 = unknown
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("userAtHost");
        QTest::addColumn<QStringList>("expected");
        // The general questions in their fixed order. They fill the places left over, so the later
        // ones are the first to fall away.
        const QStringList defaults{"Explain the last error", "Suggest a command", "List open ports",
                                   "Explain the previous output"};
        // One opening question and four general ones make exactly five. An unknown exit code gets
        // the neutral opening, neither the one for an error nor the one for a clean run.
        QTest::newRow("empty") << -999 << ""
                               << ""
                               << "" << (QStringList{"What is happening in the terminal?"} + defaults);
        // The opening comes from the non-zero code and the second question from the output text.
        // That leaves three places, so the last general question is missing.
        QTest::newRow("command not found")
            << 127 << "bash: foo: command not found\n"
            << ""
            << ""
            << QStringList{"Explain the last error step by step", "Fix \"command not found\"", "Explain the last error",
                           "Suggest a command", "List open ports"};
        // The output matches both the full disk and the df command, but just the disk space
        // question appears; the df question gives way to the more pressing one.
        QTest::newRow("no space and df") << 1 << "$ df -h\nwrite failed: No space left on device"
                                         << ""
                                         << ""
                                         << QStringList{"Explain the last error step by step", "Free up disk space",
                                                        "Explain the last error", "Suggest a command",
                                                        "List open ports"};
        // The same command without the error text does bring the df question, and exit code 0
        // changes the opening to a summary.
        QTest::newRow("df alone") << 0 << "$ df /\n"
                                  << ""
                                  << ""
                                  << QStringList{"Summarize what ran here and what it means",
                                                 "Interpret the disk usage output", "Explain the last error",
                                                 "Suggest a command", "List open ports"};
        // The directory is trimmed before it goes into the question. Directory comes before host,
        // and with the opening they leave room for two general questions.
        QTest::newRow("clean exit with dir and host")
            << 0 << ""
            << " /srv/app "
            << "me@box"
            << QStringList{"Summarize what ran here and what it means", "What is in /srv/app and how do I use them?",
                           "What does this server do? Check load, distro and uptime", "Explain the last error",
                           "Suggest a command"};
        // Three matches in the output follow the opening, in the order permission, connection,
        // git. The directory and host are set as well, yet the fifth place goes to a general
        // question and not to one of theirs.
        QTest::newRow("three failures") << 1 << "Permission denied\nssh: connect: Connection refused\ngit push"
                                        << "/x"
                                        << "me@h"
                                        << QStringList{"Explain the last error step by step",
                                                       "Fix the permission denied error",
                                                       "Why can't I reach the remote host?",
                                                       "Walk me through the git state here", "Explain the last error"};
        // The text is enough to recognise a killed process; the exit code may be unknown.
        QTest::newRow("Killed") << -999 << "Killed\n"
                                << ""
                                << ""
                                << QStringList{"What is happening in the terminal?", "Why did the process get killed?",
                                               "Explain the last error", "Suggest a command", "List open ports"};
        // The heading line of a Python traceback is enough, with no frames or exception text after
        // it.
        QTest::newRow("traceback") << 1 << "Traceback (most recent call last):"
                                   << ""
                                   << ""
                                   << QStringList{"Explain the last error step by step",
                                                  "Find the root cause of the latest error", "Explain the last error",
                                                  "Suggest a command", "List open ports"};
    }
    void table()
    {
        QFETCH(int, exit);
        QFETCH(QString, output);
        QFETCH(QString, dir);
        QFETCH(QString, userAtHost);
        QFETCH(QStringList, expected);
        // The packet takes its fields in another order than the columns: directory, exit code,
        // output, host. The second branch names std::optional<int> so that both sides of the
        // conditional have a common type.
        AiContextPacket p{dir, exit == -999 ? std::nullopt : std::optional<int>(exit), output, userAtHost};
        QCOMPARE(suggestAiQuestions(p), expected);
    }
};

QTEST_GUILESS_MAIN(TestAiSuggestions)
#include "test_ai_suggestions.moc"

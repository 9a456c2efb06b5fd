/*
 * Turns what the terminal just showed into five quick questions for the assistant. The exit code
 * settles the first one, known phrases in the output add more specific ones, and the working
 * directory, the user and a fixed list fill what is left. The order of the checks is their
 * priority, because later questions are dropped once five are held.
 */
#include "features/ai/domain/ai_suggestions.h"

#include <QRegularExpression>

namespace tarvik {

// Tries the patterns in order and stops at the first that matches; an empty list gives false.
bool anyMatch(const QString& text, const QStringList& patterns)
{
    for (const QString& p : patterns)
        if (QRegularExpression(p, QRegularExpression::CaseInsensitiveOption).match(text).hasMatch())
            return true;
    return false;
}

QStringList suggestAiQuestions(const AiContextPacket& packet)
{
    QStringList out;
    // Ignores repeats and whatever comes after the fifth, so the checks below can add freely.
    auto add = [&out](const QString& q) {
        if (out.size() < 5 && !out.contains(q))
            out << q;
    };
    // has() compares case-sensitively, so its phrases must be written in lowercase to match this
    // text.
    const QString text = packet.recentOutput.toLower();
    auto has = [&text](const char* s) { return text.contains(QLatin1String(s)); };

    if (!packet.lastExitCode)
        add(QStringLiteral("What is happening in the terminal?"));
    else if (*packet.lastExitCode != 0)
        add(QStringLiteral("Explain the last error step by step"));
    else
        add(QStringLiteral("Summarize what ran here and what it means"));
    if (has("command not found"))
        add(QStringLiteral("Fix \"command not found\""));
    if (has("no such file or directory"))
        add(QStringLiteral("Find the missing file or directory"));
    if (has("permission denied"))
        add(QStringLiteral("Fix the permission denied error"));
    // Matches df with an option or a path, as in "df -h" or "df /home"; a full disk takes
    // precedence over it.
    static const QRegularExpression df(QStringLiteral("\\bdf\\s+[-/]"));
    if (has("no space left"))
        add(QStringLiteral("Free up disk space"));
    else if (df.match(text).hasMatch())
        add(QStringLiteral("Interpret the disk usage output"));
    if (has("out of memory") || has("cannot allocate memory") || has("kvm_alloc") || has("killed"))
        add(QStringLiteral("Why did the process get killed?"));
    if (anyMatch(text,
                 {QStringLiteral("connection\\s+(timed out|refused|reset|closed)"), QStringLiteral("no route to host"),
                  QStringLiteral("network is unreachable"), QStringLiteral("host is unreachable")}))
        add(QStringLiteral("Why can't I reach the remote host?"));
    if (has("segmentation fault") || has("core dumped"))
        add(QStringLiteral("Debug the segmentation fault"));
    if (has("failed to execute") || has("cannot execute"))
        add(QStringLiteral("Fix the failed build/command"));
    if (has("git"))
        add(QStringLiteral("Walk me through the git state here"));
    if (out.size() < 3 && anyMatch(text, {QStringLiteral("error|traceback|exception")}))
        add(QStringLiteral("Find the root cause of the latest error"));
    if (out.size() < 3 && !packet.workingDirectory.trimmed().isEmpty())
        add(QStringLiteral("What is in ") + packet.workingDirectory.trimmed()
            + QStringLiteral(" and how do I use them?"));
    if (out.size() < 3 && !packet.userAtHost.trimmed().isEmpty())
        add(QStringLiteral("What does this server do? Check load, distro and uptime"));
    // One question is sure to be held by now and these four differ from those above, so even empty
    // output reaches five: 1 + 4.
    for (const char* q :
         {"Explain the last error", "Suggest a command", "List open ports", "Explain the previous output"})
        add(QString::fromLatin1(q));
    return out.mid(0, 5);
}

} // namespace tarvik

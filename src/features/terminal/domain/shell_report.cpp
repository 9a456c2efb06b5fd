#include "features/terminal/domain/shell_report.h"

#include <QStringList>
#include <QUrl>

namespace tarvik {

std::optional<ShellReport> parseShellReport(const QString& payload)
{
    if (payload.startsWith(QLatin1String("7;"))) {
        const QString url = payload.mid(2);
        if (!url.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
            return std::nullopt;
        // file://host/path: the host is whatever comes before the path.
        const qsizetype slash = url.indexOf(QLatin1Char('/'), 7);
        if (slash < 0)
            return std::nullopt;
        ShellReport r;
        r.kind = ShellReport::Kind::directory;
        r.directory = QUrl::fromPercentEncoding(url.mid(slash).toUtf8());
        if (r.directory.isEmpty() || r.directory.contains(QChar(0)))
            return std::nullopt;
        return r;
    }
    if (!payload.startsWith(QLatin1String("133;")))
        return std::nullopt;
    const QStringList parts = payload.mid(4).split(QLatin1Char(';'));
    const QString mark = parts.value(0);
    if (mark.isEmpty())
        return std::nullopt;
    ShellReport r;
    if (mark == QLatin1String("D")) {
        r.kind = ShellReport::Kind::commandEnd;
        bool ok = false;
        const int code = parts.value(1).toInt(&ok);
        if (ok && parts.value(1).size() <= 10)
            r.exitCode = code;
    }
    return r;
}

QString shellReportSnippet()
{
    // After each command (before the prompt): OSC 133 D with the status,
    // then OSC 7 with the directory. $PWD goes unencoded (a shell function
    // cannot percent-encode without a helper program); only a '%' followed
    // by two hex digits in a folder's name reads back altered.
    return QStringLiteral(
        "__tarvik_report() { local s=$?; printf '\\033]133;D;%s\\007\\033]7;file://%s%s\\007' \"$s\" "
        "\"${HOSTNAME:-$HOST}\" \"$PWD\"; return $s; }; if [ -n \"$ZSH_VERSION\" ]; then "
        "precmd_functions+=(__tarvik_report); else PROMPT_COMMAND=\"__tarvik_report${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"; "
        "fi");
}

} // namespace tarvik

#include "features/ai/domain/command_danger.h"

#include "core/util/control_characters.h"
#include "features/ai/domain/shell_commands.h"

#include <QRegularExpression>

namespace tarvik {

namespace {
// The 17 source lines as written, but for the fork bomb, which allows blanks
// between its tokens (the usual spelling has one before "}"): extended mode
// makes the blanks and line breaks outside classes layout; the blank inside
// "[^ ]" stays.
const QRegularExpression& dangerPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:\n"
                       "      \\brm\\s+(-[a-zA-Z]*[rf][a-zA-Z]*\\s*)+|[^a-z]rm\\s+-rf\n"
                       "    | :\\s*\\(\\s*\\)\\s*\\{.*:\\s*\\|\\s*:\\s*&\\s*\\}\\s*;\\s*:\n"
                       "    | \\bmkfs(?:\\.[a-z0-9]+)?\n"
                       "    | \\bdd\\s+.*\\bof=/dev/[a-z]  (?!.*\\bcount=0)\n"
                       "    | \\b(shutdown|poweroff|halt)\\b\n"
                       "    | \\breboot\\s*(-f|--force)\n"
                       "    | [^a-z]>.*/dev/sd  |  [^a-z]<.*/dev/sd\n"
                       "    | /dev/zero\\s*>\\s*|>\\s*/dev/zero\n"
                       "    | \\brm\\s+-.*\\s/\\.(?!\\s)\n"
                       "    | \\bchmod\\s+(-R|-r)\\s*[0-7]{3}\\s+/\n"
                       "    | \\bchown\\s+(-R|-r)\\s+[^ ]+:{1}[^ ]*\\s+/\n"
                       "    | \\bcat\\s+/dev/urandom\\s*>\\s*/dev/sd\n"
                       "    | \\bgit\\s+push\\s+(--force|-f)(\\s|$)\n"
                       "    | \\bkill\\s+-9\\s+1\\b\n"
                       "    | \\bdd\\s+.*\\bif=/dev/urandom\n"
                       "  )"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption
            | QRegularExpression::ExtendedPatternSyntaxOption);
    return pattern;
}

QString fallbackReason()
{
    return QStringLiteral("is irreversible or destructive");
}

bool found(const QString& text, const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(text).hasMatch();
}
} // namespace

namespace {
QString patternReason(const QString& command);
} // namespace

bool isDangerousCommand(const QString& command)
{
    return dangerPattern().match(command).hasMatch() || !shellDangerReasons(command).isEmpty();
}

QString dangerReason(const QString& command)
{
    // What the one pattern misses, or matches without a reason of its own,
    // is read command by command.
    QString ordered = patternReason(command);
    if (!dangerPattern().match(command).hasMatch() || ordered == fallbackReason()) {
        const QStringList reasons = shellDangerReasons(command);
        if (!reasons.isEmpty())
            return reasons.join(QStringLiteral("; "));
    }
    return ordered;
}

namespace {
QString patternReason(const QString& command)
{
    if (command.contains(QLatin1String("rm -rf")) || found(command, QStringLiteral("rm\\s+-[a-zA-Z]*rf")))
        return QStringLiteral("recursively deletes files (-rf)");
    if (command.contains(QLatin1String("mkfs")))
        return QStringLiteral("formats a disk/filesystem");
    if (found(command, QStringLiteral("\\bdd\\b")))
        return QStringLiteral("writes raw blocks to a device (dd)");
    if (found(command, QStringLiteral("\\b(shutdown|poweroff|reboot|halt)\\b")))
        return QStringLiteral("shuts down or reboots the machine");
    if (found(command, QStringLiteral("[^a-z](>|<).*/dev/sd")))
        return QStringLiteral("redirects into a raw block device");
    if (found(command, QStringLiteral("/dev/urandom\\s*>")))
        return QStringLiteral("overwrites a device from /dev/urandom");
    if (found(command, QStringLiteral(":\\s*\\(\\s*\\)\\s*\\{")))
        return QStringLiteral("is a fork bomb risks (self-multiplying processes)");
    if (found(command, QStringLiteral("\\bgit\\s+push\\s+(--force|-f)")))
        return QStringLiteral("force-pushes and can overwrite remote history");
    if (found(command, QStringLiteral("\\b(chmod|chown)\\b")))
        return QStringLiteral("changes ownership/permissions across the whole root tree");
    return fallbackReason();
}
} // namespace

QString sanitizeProposedCommand(const QString& command)
{
    // What the card shows is what is sent: nothing in it may change how it
    // reads (direction overrides, zero-width and tag characters), and nothing
    // the model wrote disappears without a trace.
    return withVisibleEscapes(command);
}

} // namespace tarvik

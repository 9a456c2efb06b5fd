/*
 * Finds out what kind of password a local account has, first from its shadow entry and, if the
 * file cannot be opened or has no line for the user, from the passwd program. Each source yields a
 * short text that a static function maps to an AccountPassword.
 */
#include "core/platform/account_password_probe.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace tarvik {

AccountPassword SystemAccountPasswordProbe::fromShadowField(const QString& field)
{
    if (field.isEmpty())
        return AccountPassword::none;
    // "*" and "!" (alone or before a hash) mark an account whose password
    // cannot match; "!!" is an account whose password was never set.
    if (field.startsWith(QLatin1Char('*')) || field.startsWith(QLatin1Char('!')))
        return AccountPassword::locked;
    // Any other text counts as a hash; its format is not checked.
    return AccountPassword::usable;
}

AccountPassword SystemAccountPasswordProbe::fromPasswdStatus(const QString& output, const QString& user)
{
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() < 2 || words.at(0) != user)
            continue;
        const QString& status = words.at(1);
        if (status == QLatin1String("P") || status == QLatin1String("PS"))
            return AccountPassword::usable;
        if (status == QLatin1String("NP"))
            return AccountPassword::none;
        if (status == QLatin1String("L") || status == QLatin1String("LK"))
            return AccountPassword::locked;
    }
    // Reached when no line names the user or its status word is not one of those above.
    return AccountPassword::unknown;
}

AccountPassword SystemAccountPasswordProbe::check(const QString& user)
{
    if (user.isEmpty())
        return AccountPassword::unknown;
    QFile shadow(m_options.shadowFile);
    if (shadow.open(QIODevice::ReadOnly)) {
        while (!shadow.atEnd()) {
            const QByteArray line = shadow.readLine(qint64{64} * 1024).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Also skips lines with no colon or with an empty name.
            if (colon <= 0 || QString::fromUtf8(line.left(colon)) != user)
                continue;
            // For "bob:!x:1" the colons are at 3 and 6, so two characters, "!x", are taken.
            // Without a second colon, -1 takes the rest of the line.
            const qsizetype end = line.indexOf(':', colon + 1);
            return fromShadowField(QString::fromUtf8(line.mid(colon + 1, end < 0 ? -1 : end - colon - 1)));
        }
    }
    if (m_options.passwdProgram.isEmpty())
        return AccountPassword::unknown;
    QProcess passwd;
    passwd.setProcessChannelMode(QProcess::SeparateChannels);
    passwd.start(m_options.passwdProgram, {QStringLiteral("-S"), user});
    // This is false after a timeout and also when the program could not be started. The second
    // wait lets the killed process end before the QProcess is destroyed.
    if (!passwd.waitForFinished(m_options.timeoutMs)) {
        passwd.kill();
        passwd.waitForFinished(1000);
        return AccountPassword::unknown;
    }
    if (passwd.exitStatus() != QProcess::NormalExit || passwd.exitCode() != 0)
        return AccountPassword::unknown;
    return fromPasswdStatus(QString::fromLocal8Bit(passwd.readAllStandardOutput()), user);
}

} // namespace tarvik

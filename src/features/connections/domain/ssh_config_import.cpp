#include "features/connections/domain/ssh_config_import.h"

#include "features/connections/domain/port_forward.h"

namespace tarvik {

namespace {
// The tokens of an IdentityFile path that name this machine's account.
QString localPath(const QString& path, const QString& home, const QString& localUser)
{
    QString out = path;
    if (out == QLatin1String("~") || out.startsWith(QStringLiteral("~/")))
        out = home + out.mid(1);
    out.replace(QStringLiteral("%d"), home);
    out.replace(QStringLiteral("%u"), localUser);
    return out;
}
} // namespace

ConnectionProfile profileFromSshConfig(const SshConfigHost& host, const QString& home, const QString& localUser,
                                       const std::optional<ConnectionProfile>& existing)
{
    ConnectionProfile p;
    if (existing) {
        p = *existing;
    } else {
        p.name = host.alias;
        p.username = localUser;
        p.authMethod = AuthMethod::agent;
    }
    p.sshConfigAlias = host.alias;
    p.host = host.hostName;
    if (host.user)
        p.username = *host.user;
    else if (!existing)
        p.username = localUser;
    if (host.port)
        p.port = *host.port;
    else if (!existing)
        p.port = 22;
    if (!host.identityFiles.isEmpty()) {
        const QString key = localPath(host.identityFiles.first(), home, localUser);
        if (p.authMethod != AuthMethod::privateKey || p.privateKeyPath != key) {
            // A passphrase saved for another key is not this key's.
            if (p.authMethod != AuthMethod::password && p.privateKeyPath != key)
                p.password.clear();
            if (p.authMethod != AuthMethod::password)
                p.authMethod = AuthMethod::privateKey;
            p.privateKeyPath = key;
        }
    }
    if (host.forwardAgent)
        p.forwardAgent = *host.forwardAgent;
    // "SSH_AUTH_SOCK" names the usual agent; "none" turns the agent off,
    // which a host without a key file cannot do without: both keep the
    // app's default.
    if (host.identityAgent && *host.identityAgent != QLatin1String("SSH_AUTH_SOCK")
        && *host.identityAgent != QLatin1String("none"))
        p.identityAgent = localPath(*host.identityAgent, home, localUser);
    if (host.serverAliveInterval)
        p.keepAliveSeconds = *host.serverAliveInterval;
    // Hops that name other Host blocks find them among the saved hosts by
    // their alias once those are imported too.
    if (host.proxyJump)
        p.jumpHosts = host.proxyJump->compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString()
                                                                                               : *host.proxyJump;
    // The file's forwards join the ones set in the app.
    if (!host.portForwards.isEmpty()) {
        QList<PortForward> rules = parsePortForwards(p.portForwards);
        for (const PortForward& rule : parsePortForwards(host.portForwards.join(QLatin1Char('\n'))))
            if (!rules.contains(rule))
                rules.append(rule);
        p.portForwards = formatPortForwards(rules);
    }
    return p;
}

QString describeSshConfigHost(const SshConfigHost& host, const QString& localUser)
{
    QStringList parts{QStringLiteral("%1@%2:%3").arg(host.user.value_or(localUser), host.hostName).arg(host.port.value_or(22))};
    parts << (host.identityFiles.isEmpty() ? QStringLiteral("agent keys") : QStringLiteral("key ") + host.identityFiles.first());
    if (host.forwardAgent.value_or(false))
        parts << QStringLiteral("agent forwarding");
    if (host.serverAliveInterval.value_or(0) > 0)
        parts << QStringLiteral("keep-alive %1 s").arg(*host.serverAliveInterval);
    if (host.proxyJump)
        parts << QStringLiteral("through %1").arg(*host.proxyJump);
    if (!host.portForwards.isEmpty())
        parts << QStringLiteral("forwards %1").arg(host.portForwards.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace tarvik

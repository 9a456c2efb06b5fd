/*
 * Collects the problems of a profile as pairs of field and message, leaving the profile itself
 * unchanged. validate() does not stop at the first failure, but each rule adds at most one error,
 * so a field gets a single message. isValidHost() judges the shape of the host without any lookup,
 * and the port-forwarding text is left to parsePortForwards().
 */
#include "features/connections/domain/connection_validator.h"

#include "features/connections/domain/jump_hosts.h"
#include "features/connections/domain/port_forward.h"

#include <algorithm>

#include <QRegularExpression>

namespace tarvik {

bool ConnectionValidator::isValidHost(const QString& host)
{
    // [0-9] rather than \d: only ASCII digits count (PCRE2's \d is ASCII
    // without the UCP option, but be explicit).
    static const QRegularExpression ipv4(QStringLiteral(R"(^([0-9]{1,3}\.){3}[0-9]{1,3}$)"));
    static const QRegularExpression name(QStringLiteral(R"(^[a-zA-Z0-9]([a-zA-Z0-9._-]*[a-zA-Z0-9])?$)"));
    const QStringList pieces = host.split(QLatin1Char('.'));
    // Refuses "a..b", a leading or trailing dot, and the empty text, which splits into one empty
    // piece.
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            return false;
    }
    // Text shaped like an address is settled here and does not fall through to the name pattern,
    // which would accept 256.1.1.1. "1.2.3" has too few groups and is judged as a name.
    if (ipv4.match(host).hasMatch()) {
        for (const QString& piece : pieces) {
            if (piece.toInt() > 255)
                return false;
        }
        return true;
    }
    return name.match(host).hasMatch();
}

QList<ValidationError> ConnectionValidator::validate(const ConnectionProfile& p) const
{
    QList<ValidationError> errors;
    if (p.name.trimmed().isEmpty())
        errors.append({QStringLiteral("name"), QStringLiteral("Give this host a name")});
    const QString host = p.host.trimmed();
    if (host.isEmpty())
        errors.append({QStringLiteral("host"), QStringLiteral("Host is required")});
    else if (!isValidHost(host))
        errors.append({QStringLiteral("host"), QStringLiteral("Enter a valid hostname or IP")});
    if (p.port < 1 || p.port > 65535)
        errors.append({QStringLiteral("port"), QStringLiteral("Port must be between 1 and 65535")});
    if (p.username.trimmed().isEmpty())
        errors.append({QStringLiteral("username"), QStringLiteral("Username is required")});
    // Not trimmed, since spaces can be part of a password. With key auth an empty password passes:
    // there it is the passphrase, and a key may have none.
    if (p.authMethod == AuthMethod::password && p.password.isEmpty())
        errors.append({QStringLiteral("password"), QStringLiteral("Password is required")});
    if (p.authMethod == AuthMethod::privateKey && p.privateKeyPath.trimmed().isEmpty())
        errors.append(
            {QStringLiteral("privateKeyPath"), QStringLiteral("Select a private key file for public-key auth")});
    if (p.keepAliveSeconds < 0)
        errors.append({QStringLiteral("keepAliveSeconds"),
                       QStringLiteral("Keep-alive must be 0 (disabled) or a positive number of seconds")});
    // Which names are saved hosts is known when connecting; the shape of
    // the list is known now.
    if (const QString jumps = p.jumpHosts.trimmed(); !jumps.isEmpty()) {
        // split() keeps empty parts, so "a,,b" gives three entries and the empty middle one is
        // reported below. A lone "none" passes as one entry; resolveJumpHosts() reads it as a
        // direct connection.
        const QStringList hops = jumps.split(QLatin1Char(','));
        if (hops.size() > kMaxJumpHops)
            errors.append({QStringLiteral("jumpHosts"),
                           QStringLiteral("At most %1 jump hosts, separated by commas").arg(kMaxJumpHops)});
        else if (std::any_of(hops.begin(), hops.end(), [](const QString& h) { return h.trimmed().isEmpty(); }))
            errors.append({QStringLiteral("jumpHosts"), QStringLiteral("A jump host between the commas is missing")});
    }
    QStringList forwardProblems;
    parsePortForwards(p.portForwards, &forwardProblems);
    if (!forwardProblems.isEmpty()) {
        // Only the first problem is shown, with a capital so that it reads like the other
        // messages.
        QString first = forwardProblems.first();
        first[0] = first[0].toUpper();
        errors.append({QStringLiteral("portForwards"), first});
    }
    return errors;
}

} // namespace tarvik

/*
 * Turns the comma-separated jump host text of a profile into an ordered chain of hops.
 * resolveJumpHosts() takes the entries in turn, tries the saved profiles first and parseLiteral()
 * second, and refuses a chain that visits a place twice or comes back to the target. A failure
 * comes back as an error text with no hops, so a caller must check the error before taking an
 * empty chain for a direct connection. The two describe functions build display text, one from a
 * resolved chain, the other from the raw text without looking anything up.
 */
#include "features/connections/domain/jump_hosts.h"

#include "core/util/control_characters.h"

#include <QRegularExpression>
#include <QSet>

namespace tarvik {

namespace {

QString endpoint(const ConnectionProfile& p)
{
    return p.username + QLatin1Char('@') + p.host + QLatin1Char(':') + QString::number(p.port);
}

// "host:port" with the host's case folded: the identity a loop repeats.
QString place(const ConnectionProfile& p)
{
    // The user name is left out on purpose of the comparison: ann@gw:22 and bob@GW:22 are the same
    // place.
    return p.host.toLower() + QLatin1Char(':') + QString::number(p.port);
}

// [user@]host[:port], [user@][v6]:port. Nothing when it is not that.
std::optional<ConnectionProfile> parseLiteral(const QString& text, const QString& defaultUser, QString& why)
{
    // The groups are user, bracketed address, plain host and port: "bob@[fe80::1]:2222" gives bob,
    // fe80::1, nothing and 2222. A plain host cannot contain a colon, so an IPv6 address needs its
    // brackets.
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:([^@\s]+)@)?(?:\[([0-9A-Fa-f:.%]+)\]|([^@\s:\[\]/]+))(?::([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        why = QStringLiteral("\"%1\" is neither a saved host nor user@host:port").arg(singleLineText(text).left(80));
        return std::nullopt;
    }
    ConnectionProfile p;
    p.username = m.captured(1).isEmpty() ? defaultUser : m.captured(1);
    p.host = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
    p.port = 22;
    if (!m.captured(4).isEmpty()) {
        // The pattern allows at most five digits, so toInt() cannot overflow; 0 and 70000 get this
        // far and are refused here.
        const int port = m.captured(4).toInt();
        if (port < 1 || port > 65535) {
            why = QStringLiteral("the port of \"%1\" is not between 1 and 65535").arg(singleLineText(text).left(80));
            return std::nullopt;
        }
        p.port = port;
    }
    p.name = p.host;
    // A literal entry has no place for a password or key file, so the struct's default of password
    // auth would not fit.
    p.authMethod = AuthMethod::agent;
    return p;
}

} // namespace

JumpChain resolveJumpHosts(const ConnectionProfile& target, const QList<ConnectionProfile>& saved)
{
    JumpChain chain;
    const QString text = target.jumpHosts.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return chain;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() > kMaxJumpHops) {
        chain.error = QStringLiteral("A host can be reached through at most %1 jump hosts; this chain has %2.")
                          .arg(kMaxJumpHops)
                          .arg(parts.size());
        return chain;
    }
    QSet<QString> seen;
    for (const QString& raw : parts) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) {
            chain.error = QStringLiteral("The jump hosts \"%1\" have an empty entry.").arg(singleLineText(text).left(120));
            // Hops gathered before the bad entry are dropped, so a partial chain is not returned.
            return {{}, chain.error};
        }
        JumpHop hop;
        // The first match in the order of the saved list wins, with case respected. Because this
        // comes before the literal reading, an entry "gw" that names a saved host uses that
        // profile's address, user and port.
        const auto found = std::find_if(saved.begin(), saved.end(), [&](const ConnectionProfile& p) {
            return p.name == item || (!p.sshConfigAlias.isEmpty() && p.sshConfigAlias == item);
        });
        if (found != saved.end()) {
            hop.profile = *found;
            hop.label = singleLineText(found->name) + QStringLiteral(" (") + singleLineText(endpoint(*found))
                + QLatin1Char(')');
        } else {
            QString why;
            const auto literal = parseLiteral(item, target.username, why);
            if (!literal) {
                chain.error = QStringLiteral("Jump host: %1.").arg(why);
                return {{}, chain.error};
            }
            hop.profile = *literal;
            hop.literal = true;
            hop.label = singleLineText(endpoint(*literal));
        }
        // A saved hop's own jump hosts are not followed: the chain is the
        // one written here.
        hop.profile.jumpHosts.clear();
        if (seen.contains(place(hop.profile))) {
            chain.error = QStringLiteral("The jump hosts loop: %1 appears twice.").arg(hop.label);
            return {{}, chain.error};
        }
        seen.insert(place(hop.profile));
        chain.hops << hop;
    }
    // Compared by place, so a target gw:22 with the literal entry "GW" is refused: the entry gets
    // port 22 and its case is folded.
    if (seen.contains(place(target))) {
        chain.error = QStringLiteral("The jump hosts loop: %1 is the host itself.")
                          .arg(singleLineText(target.host + QLatin1Char(':') + QString::number(target.port)));
        return {{}, chain.error};
    }
    return chain;
}

QString describeJumpChain(const JumpChain& chain)
{
    if (chain.hops.isEmpty())
        return {};
    QStringList names;
    // A saved hop shows only its name, since its label also carries the endpoint; a literal has
    // just the endpoint, as in "via bastion → ops@gw:2222".
    for (const JumpHop& hop : chain.hops)
        names << (hop.literal ? hop.label : singleLineText(hop.profile.name));
    return QStringLiteral("via ") + names.join(QStringLiteral(" \u2192 "));
}

QString describeJumpHosts(const QString& jumpHosts)
{
    QStringList names;
    // Empty entries are skipped here rather than reported, so "a,,b" reads "via a → b" although
    // resolveJumpHosts() refuses it.
    for (const QString& part : jumpHosts.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const QString name = singleLineText(part.trimmed()); !name.isEmpty())
            names << name;
    if (names.isEmpty() || (names.size() == 1 && names[0].compare(QLatin1String("none"), Qt::CaseInsensitive) == 0))
        return {};
    return QStringLiteral("via ") + names.join(QStringLiteral(" \u2192 "));
}

} // namespace tarvik

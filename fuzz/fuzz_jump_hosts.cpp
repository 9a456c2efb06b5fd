// libFuzzer target: a jump-host list (typed in the form, or ProxyJump from a
// ~/.ssh/config) resolved against saved hosts.
#include "features/connections/domain/jump_hosts.h"

#include <QSet>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvik::ConnectionProfile target;
    target.host = QStringLiteral("target.example");
    target.username = QStringLiteral("me");
    target.jumpHosts = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tarvik::ConnectionProfile saved;
    saved.name = QStringLiteral("bastion");
    saved.host = QStringLiteral("gw.example");
    saved.sshConfigAlias = QStringLiteral("gw");
    const tarvik::JumpChain chain = tarvik::resolveJumpHosts(target, {saved});
    // A result is either an error or a list of hops, never both. Both may be empty.
    if (!chain.error.isEmpty() && !chain.hops.isEmpty())
        std::abort();
    if (chain.hops.size() > tarvik::kMaxJumpHops)
        std::abort();
    // Starts with the target itself, so a hop that leads back to it counts as a repeat.
    QSet<QString> places{QStringLiteral("target.example:22")};
    for (const tarvik::JumpHop& hop : chain.hops) {
        if (hop.profile.port < 1 || hop.profile.port > 65535 || hop.profile.host.isEmpty())
            std::abort();
        // Lower case makes GW.example and gw.example on port 22 the same place, while the same
        // host on another port is a different one.
        const QString place = hop.profile.host.toLower() + QLatin1Char(':') + QString::number(hop.profile.port);
        if (places.contains(place))
            std::abort();
        places.insert(place);
    }
    (void)tarvik::describeJumpChain(chain);
    (void)tarvik::describeJumpHosts(target.jumpHosts);
    return 0;
}

#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QList>
#include <QString>

namespace tarvik {

// One host of a jump chain, as the connection reaches it.
struct JumpHop {
    // Host, port and user; for a saved host everything it signs in with.
    ConnectionProfile profile;
    // Written as [user@]host[:port] rather than naming a saved host: it
    // signs in with the agent and asks for anything else (a password, the
    // server's questions) at the screen.
    bool literal = false;
    // How the hop is named in questions and errors ("bastion (ops@gw:22)").
    QString label;
};

struct JumpChain {
    QList<JumpHop> hops;
    // Set when the chain cannot be used; nothing is connected then.
    QString error;
};

// A chain longer than this is refused, as a loop is.
inline constexpr int kMaxJumpHops = 8;

// Resolves `target.jumpHosts` (OpenSSH's ProxyJump form: comma-separated,
// each a saved host's name or ~/.ssh/config alias, or [user@]host[:port]
// with an IPv6 address in brackets) against the saved hosts. A literal hop
// without a user takes the target's. Refused before anything connects: an
// empty or malformed hop, a port outside 1-65535, more than kMaxJumpHops
// hops, and a host:port met twice along the way (the target included).
JumpChain resolveJumpHosts(const ConnectionProfile& target, const QList<ConnectionProfile>& saved);

// "via bastion → ops@gw2:22" for the status line; empty without jump hosts.
QString describeJumpChain(const JumpChain& chain);
// The same from the written list alone ("via bastion → gw2:22"), plain text.
QString describeJumpHosts(const QString& jumpHosts);

} // namespace tarvik

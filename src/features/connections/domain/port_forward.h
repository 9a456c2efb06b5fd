#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvik {

// One port-forwarding rule of a host, written as OpenSSH's -L, -R and -D
// arguments after a letter:
//   "L [bind_address:]port:host:hostport"  here → through the server → host
//   "R [bind_address:]port:host:hostport"  the server's port → host here
//   "D [bind_address:]port"                a SOCKS5 proxy here
// An IPv6 address goes in brackets. A rule ending in " manual" is not
// started with the session, only from the forwards panel.
struct PortForward {
    enum class Kind { local, remote, dynamic };

    Kind kind = Kind::local;
    // Empty: loopback (127.0.0.1 here, "localhost" on the server).
    QString bindAddress;
    // 0: a free port chosen by the system (or by the server for R).
    int bindPort = 0;
    // The destination; empty for dynamic rules.
    QString host;
    int port = 0;
    bool startWithSession = true;

    bool operator==(const PortForward&) const = default;

    // The address actually listened on.
    QString listenAddress() const;
    // Listens beyond this machine's (or the server's) loopback: anyone on
    // that network may use the tunnel, so the user confirms it first.
    bool bindsBeyondLoopback() const;
    // "127.0.0.1:8080 → db:5432" and the like, for lists (plain text).
    QString describe() const;
};

// Parses one rule; nothing with `error` set when it is not one. Ports are
// 0-65535 to listen on and 1-65535 to reach; host names are at most 255
// characters without blanks, control characters or ';' (which separates
// rules on one line in the host form).
std::optional<PortForward> parsePortForward(const QString& line, QString* error = nullptr);
// The canonical line of a rule (what parsePortForward reads back).
QString formatPortForward(const PortForward& rule);

// One rule per line; blank lines and lines starting with '#' are skipped.
// A line that is not a rule is named in `problems` ("line 2: …") and left
// out; the rest are read.
QList<PortForward> parsePortForwards(const QString& text, QStringList* problems = nullptr);
QString formatPortForwards(const QList<PortForward>& rules);

bool isLoopbackAddress(const QString& address);

// What the user confirms before `rules` (written out) listen beyond
// loopback on a session with `host`: plain text.
QString wideListenerWarning(const QStringList& rules, const QString& host);

} // namespace tarvik

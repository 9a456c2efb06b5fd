#pragma once

namespace tarvik {

// TCP keep-alive for an SSH connection's socket: kernel probes only, no SSH
// messages, so a link that went dead while the session was idle shows as
// lost within `idleSeconds + intervalSeconds * probes` (about two minutes)
// even when the profile's SSH keep-alive is off. Data sent into a dead link
// gives up after `unacknowledgedMs` instead of the kernel's default of about
// a quarter of an hour.
struct TcpKeepAlive {
    static constexpr int idleSeconds = 60;
    static constexpr int intervalSeconds = 10;
    static constexpr int probes = 6;
    static constexpr int unacknowledgedMs = 120000;

    // Sets the options on a connected TCP socket. False when one could not
    // be set (the connection still works, only without the probes).
    static bool enable(int fd);
};

} // namespace tarvik

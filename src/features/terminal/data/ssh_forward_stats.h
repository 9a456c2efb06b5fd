#pragma once

#include <QString>

namespace tarvik {

// What a forward's owner may read while it runs (thread-safe copies).
struct SshForwardStats {
    // Listening (after open succeeded and until release).
    bool listening = false;
    // The port actually listened on (the one asked for, or the one the
    // system or the server chose for 0).
    int bound = 0;
    int openConnections = 0;
    qint64 connections = 0;
    qint64 bytesOut = 0; // toward the server
    qint64 bytesIn = 0;
    // The last connection that could not be made, and why.
    QString lastRefusal;
};

} // namespace tarvik

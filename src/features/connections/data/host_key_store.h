#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarvik {

// The host keys the user chose to trust, one per "<host>:<port>", kept apart
// from the saved hosts: a key outlives the host that first met it, and a
// host removed and added again is still recognised.
class HostKeyStore {
public:
    virtual ~HostKeyStore() = default;
    // The fingerprint stored for "<host>:<port>", or none.
    virtual QCoro::Task<std::optional<QString>> hostKeyFor(QString hostPort) = 0;
    // Replaces what was stored for "<host>:<port>".
    virtual QCoro::Task<> saveHostKey(QString hostPort, QString fingerprint) = 0;
};

} // namespace tarvik

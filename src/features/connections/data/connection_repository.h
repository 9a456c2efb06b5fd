#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace tarvik {

// Saved hosts. Trusted host keys are a HostKeyStore of their own.
class ConnectionRepository {
public:
    virtual ~ConnectionRepository() = default;
    // Every profile, ordered by name without regard to case, passwords filled in.
    // A row this version cannot read is left out of the list and left as it
    // is in the store; `unreadableRows` then names it.
    virtual QCoro::Task<QList<ConnectionProfile>> findAll() = 0;
    // One plain sentence per row the last findAll() left out.
    virtual QStringList unreadableRows() const { return {}; }
    // Adds a new row (the profile's id is ignored); returns the new id.
    virtual QCoro::Task<qint64> insert(ConnectionProfile profile) = 0;
    virtual QCoro::Task<> update(ConnectionProfile profile) = 0;
    virtual QCoro::Task<> remove(qint64 id) = 0;
};

} // namespace tarvik

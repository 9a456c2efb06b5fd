#pragma once

#include "features/connections/data/connection_repository.h"
#include "features/connections/presentation/connections_state.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace tarvik {

// The saved-hosts state holder: one per process (a lazy singleton). Every new
// state is published through `stateChanged`, in order. The three operations
// never fail: a repository failure becomes the state's `error`.
class ConnectionsCubit : public QObject {
    Q_OBJECT
public:
    explicit ConnectionsCubit(std::shared_ptr<ConnectionRepository> repository, QObject* parent = nullptr);

    const ConnectionsState& state() const { return m_state; }

    QCoro::Task<> load();
    // Inserts a profile without an id, updates one with an id, then reloads.
    // True once saved; a failure becomes the state's error (and false).
    QCoro::Task<bool> save(ConnectionProfile profile);
    // Deletes by id (a profile without one is only a reload), then reloads.
    QCoro::Task<bool> remove(ConnectionProfile profile);
    // Saves each (insert or update as `save`), then reloads once; returns how
    // many were saved. A failure stops there and becomes the state's error.
    QCoro::Task<int> importProfiles(QList<ConnectionProfile> profiles);

signals:
    void stateChanged(const tarvik::ConnectionsState& state);

private:
    void publish(ConnectionsState next);

    std::shared_ptr<ConnectionRepository> m_repository;
    ConnectionsState m_state;
};

} // namespace tarvik

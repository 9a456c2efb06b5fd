#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QList>
#include <QStringList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tarvik {

// What the hosts screen shows: the loaded list, whether a load or save runs,
// and the last failure ready to show.
struct ConnectionsState {
    bool loading = false;
    QList<ConnectionProfile> profiles;
    std::optional<QString> error;
    // Saved rows this version could not read (one sentence each); they stay
    // stored and are not in `profiles`.
    QStringList unreadable;

    // `loading` and `profiles` are kept unless given; `error` is always
    // replaced, so a change without an error clears the previous one.
    ConnectionsState copyWith(std::optional<bool> loading = std::nullopt,
                              std::optional<QList<ConnectionProfile>> profiles = std::nullopt,
                              std::optional<QString> error = std::nullopt) const
    {
        ConnectionsState next;
        next.loading = loading.value_or(this->loading);
        next.profiles = profiles ? *profiles : this->profiles;
        next.error = std::move(error);
        next.unreadable = this->unreadable;
        return next;
    }
    bool operator==(const ConnectionsState&) const = default;
};

} // namespace tarvik

Q_DECLARE_METATYPE(tarvik::ConnectionsState)

#pragma once

#include "features/terminal/domain/frequent_command.h"

#include <QCoroTask>
#include <QList>

namespace tarvik {

// The frequent-commands list as one JSON array under "frequentCommands.v1".
// Holds no state: every call reads the preferences store.
class FrequentCommandsStore {
public:
    static inline const QString key = QStringLiteral("frequentCommands.v1");
    virtual ~FrequentCommandsStore() = default;

    // Stored data never fails this: none, not an array or a wrongly typed
    // entry gives an empty list (elements that are not objects are skipped).
    // Only an unreachable preferences store does.
    virtual QCoro::Task<QList<FrequentCommand>> load();
    virtual QCoro::Task<> save(QList<FrequentCommand> list);
    // Replaces the first entry with the same id in place, or appends.
    QCoro::Task<> upsert(FrequentCommand command);
    // Drops every entry with that id.
    QCoro::Task<> remove(QString id);
};

} // namespace tarvik

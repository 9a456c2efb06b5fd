/*
 * Tests fill the public fields directly or through add(), then run code that sees only the two
 * interfaces. The coroutines work on those same fields, so a test can check rows and counters
 * afterwards. Failures are thrown inside the coroutine and reach the caller when it awaits the
 * task.
 */
#pragma once

#include "core/async/pending_result.h"
#include "core/error/app_error.h"
#include "features/connections/data/connection_repository.h"
#include "features/connections/data/host_key_store.h"

#include <algorithm>

namespace tarvik::test {

// In-memory hosts and host keys with switchable failures and an optional
// gate that holds findAll() until the test opens it.
class FakeConnectionRepository : public ConnectionRepository, public HostKeyStore {
public:
    QCoro::Task<QList<ConnectionProfile>> findAll() override
    {
        // Counted before the gate, so a test can see that a call has arrived while it is still
        // held.
        ++findAllCalls;
        if (gate) {
            // The local copy keeps the pending result alive if the test replaces or resets the
            // gate meanwhile.
            auto g = gate;
            co_await awaitResult(g);
        }
        // Read after the gate, so a test can still choose the outcome of a held call.
        if (failFind)
            throw AppError(QStringLiteral("disk I/O error"));
        QList<ConnectionProfile> out = rows;
        // Sorts the copy only; the stored rows keep their insertion order.
        std::sort(out.begin(), out.end(),
                  [](const auto& a, const auto& b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
        co_return out;
    }
    QStringList unreadableRows() const override { return unreadable; }
    QCoro::Task<qint64> insert(ConnectionProfile profile) override
    {
        if (failWrite)
            throw AppError(QStringLiteral("database is locked"));
        // Any id the caller set is overwritten. A failed insert uses up no id.
        profile.id = nextId++;
        rows << profile;
        ++inserts;
        qint64 id = *profile.id;
        co_return id;
    }
    QCoro::Task<> update(ConnectionProfile profile) override
    {
        if (failWrite)
            throw AppError(QStringLiteral("database is locked"));
        // Counts calls, even when no row has this id and nothing changes.
        ++updates;
        for (auto& r : rows)
            if (r.id == profile.id)
                r = profile;
        co_return;
    }
    QCoro::Task<> remove(qint64 id) override
    {
        if (failWrite)
            throw AppError(QStringLiteral("database is locked"));
        rows.erase(std::remove_if(rows.begin(), rows.end(), [id](const auto& r) { return r.id == id; }), rows.end());
        co_return;
    }
    QCoro::Task<std::optional<QString>> hostKeyFor(QString hostKey) override
    {
        std::optional<QString> out;
        // Tells an unknown host (nullopt) from one stored with an empty fingerprint.
        if (hostKeys.contains(hostKey))
            out = hostKeys.value(hostKey);
        co_return out;
    }
    QCoro::Task<> saveHostKey(QString hostKey, QString fingerprint) override
    {
        if (failWrite)
            throw AppError(QStringLiteral("database is locked"));
        hostKeys.insert(hostKey, fingerprint);
        co_return;
    }

    // Seeds a row without a coroutine, ignoring failWrite and leaving inserts alone. add("Web") on
    // a new fake gives id 1 and host "web.example".
    ConnectionProfile add(const QString& name, AuthMethod method = AuthMethod::password)
    {
        ConnectionProfile p;
        p.id = nextId++;
        p.name = name;
        p.host = name.toLower() + QStringLiteral(".example");
        p.username = QStringLiteral("me");
        p.authMethod = method;
        p.password = QStringLiteral("pw");
        rows << p;
        return p;
    }

    QList<ConnectionProfile> rows;
    QStringList unreadable;
    QHash<QString, QString> hostKeys;
    qint64 nextId = 1;
    bool failFind = false;
    bool failWrite = false;
    int findAllCalls = 0;
    int inserts = 0;
    int updates = 0;
    std::shared_ptr<PendingResult> gate;
};

} // namespace tarvik::test

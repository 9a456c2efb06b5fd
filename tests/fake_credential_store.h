/*
 * Keeps secrets in a plain hash that a test can read or fill directly, with flags to make the
 * operations throw or to report the store as memory-only.
 */
#pragma once

#include "core/platform/credential_store.h"

namespace tarvik {

// In-memory store for tests.
class FakeCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The throw is inside the coroutine and comes before the hash is touched, so the caller
        // meets it when awaiting the task.
        if (failing)
            throw CredentialStoreError(QStringLiteral("credential store unavailable"));
        auto it = secrets.constFind(key);
        // A missing key gives nullopt, while a stored empty string still counts as a value.
        std::optional<QString> out;
        if (it != secrets.constEnd())
            out = *it;
        co_return out;
    }
    QCoro::Task<> write(QString key, QString secret) override
    {
        if (failing)
            throw CredentialStoreError(QStringLiteral("credential store unavailable"));
        secrets.insert(key, secret);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        if (failing)
            throw CredentialStoreError(QStringLiteral("credential store unavailable"));
        secrets.remove(key);
        co_return;
    }
    bool persistsSecrets() const override { return !memoryOnly; }
    QHash<QString, QString> secrets;
    bool failing = false;
    bool memoryOnly = false;
};

} // namespace tarvik

#pragma once

#include "core/platform/credential_store.h"

#include <memory>

namespace tarvik {

// Keeps one data directory's secrets apart from another's in a shared key
// ring: every key is stored as "<scope>/<key>", the scope derived from the
// data directory's path. Entries written before scoping existed (the bare
// key) are still found: a read that misses the scoped entry falls back to
// the bare one and copies it into the scope; a write or remove through this
// store also removes the bare entry, whose secret it replaces.
class ScopedCredentialStore : public CredentialStore {
public:
    ScopedCredentialStore(std::shared_ptr<CredentialStore> inner, const QString& dataDirectory);

    // "d-" and the first 16 hex digits of the SHA-256 of the absolute path.
    static QString scopeFor(const QString& dataDirectory);
    QString scopedKey(const QString& key) const { return m_scope + QLatin1Char('/') + key; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;
    bool persistsSecrets() const override { return m_inner->persistsSecrets(); }

private:
    std::shared_ptr<CredentialStore> m_inner;
    QString m_scope;
};

} // namespace tarvik

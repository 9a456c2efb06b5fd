#pragma once

#include "core/platform/credential_store.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace tarvik {

// Secrets in the desktop's Secret Service (the key ring) through QtKeychain.
//
// Before the first operation the store checks over D-Bus, with short
// timeouts, that a Secret Service is on the session bus and its default
// collection exists and is unlocked: QtKeychain would otherwise hang on an
// unlock prompt or fail only after a long activation timeout. When the check
// fails, or a later key-ring call fails, the store switches to memory-only
// mode for the rest of the process: secrets live in this object only and are
// never written anywhere else. The switch is reported once through the
// `unavailable` callback with a reason (never a secret), and every write of a
// non-empty secret in memory-only mode calls `keptInMemory`, so the user can
// be told the secret lasts until the app closes.
class SecretServiceCredentialStore : public CredentialStore {
public:
    struct Hooks {
        std::function<void(const QString& reason)> unavailable;
        std::function<void()> keptInMemory;
    };

    explicit SecretServiceCredentialStore(QString service = QStringLiteral("tarvik"), Hooks hooks = {},
                                          int busTimeoutMs = 3000);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

    // True once the store has fallen back to memory only.
    bool memoryOnly() const { return m_memoryOnly; }
    bool persistsSecrets() const override { return !m_memoryOnly; }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // The D-Bus check alone: empty when a Secret Service with an unlocked
    // default collection answers, else the reason it cannot be used.
    static QCoro::Task<QString> checkAvailability(int timeoutMs);

private:
    QCoro::Task<bool> ensureChecked();
    void fallBack(const QString& reason);

    QString m_service;
    Hooks m_hooks;
    int m_timeoutMs;
    bool m_checked = false;
    bool m_memoryOnly = false;
    QHash<QString, QString> m_memory;
};

} // namespace tarvik

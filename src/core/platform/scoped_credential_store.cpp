/*
 * Wraps another credential store and turns each operation into awaited calls on it, first for the
 * scoped key and then, where needed, for the bare one.
 */
#include "core/platform/scoped_credential_store.h"

#include <QCryptographicHash>
#include <QDir>

namespace tarvik {

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<CredentialStore> inner, const QString& dataDirectory)
    : m_inner(std::move(inner)),
      m_scope(scopeFor(dataDirectory))
{}

QString ScopedCredentialStore::scopeFor(const QString& dataDirectory)
{
    // Only the spelling of the path is normalised: "/a/b/../c/" and "/a/c" share a scope, while a
    // symbolic link and its target get different ones.
    const QString path = QDir::cleanPath(QDir(dataDirectory).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("d-") + QString::fromLatin1(hash.left(16));
}

QCoro::Task<std::optional<QString>> ScopedCredentialStore::read(QString key)
{
    std::optional<QString> scoped = co_await m_inner->read(scopedKey(key));
    if (scoped)
        co_return scoped;
    std::optional<QString> legacy = co_await m_inner->read(key);
    if (legacy) {
        // Moved into this directory's scope; the bare entry stays until this
        // store replaces or removes the secret, as another directory may
        // still be reading it.
        co_await m_inner->write(scopedKey(key), *legacy);
    }
    co_return legacy;
}

QCoro::Task<> ScopedCredentialStore::write(QString key, QString secret)
{
    co_await m_inner->write(scopedKey(key), secret);
    // Asked after the write, because the inner store may drop to memory-only during it; the bare
    // entry then stays, as it may be the only persisted copy.
    if (m_inner->persistsSecrets())
        co_await m_inner->remove(key);
}

QCoro::Task<> ScopedCredentialStore::remove(QString key)
{
    co_await m_inner->remove(scopedKey(key));
    co_await m_inner->remove(key);
}

} // namespace tarvik

/*
 * Keeps secrets in the desktop key ring, with a hash in this object as the fallback. Each read,
 * write and remove awaits ensureChecked, which probes the bus and settles whether a key-ring job
 * may be started at all. An unexpected job error calls fallBack, whose flag is never cleared, so
 * later operations go straight to the hash. Everything runs as coroutines, so other operations can
 * change the shared flags and the hash during any co_await.
 */
#include "core/platform/secret_service_credential_store.h"

#include <QCoroDBus>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <qt6keychain/keychain.h>

namespace tarvik {

namespace {
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");

// A failure or timeout comes back as an ordinary message of error type, so callers must test
// type() before they use the arguments.
QCoro::Task<QDBusMessage> callBus(QDBusConnection bus, QDBusMessage msg, int timeoutMs)
{
    QDBusPendingCall pending = bus.asyncCall(msg, timeoutMs);
    co_await pending;
    QDBusMessage reply = pending.reply();
    co_return reply;
}

QString busError(const QDBusMessage& reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// Deletes a finished job later (QtKeychain emits `finished` from inside it).
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template<typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;
} // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(QString service, Hooks hooks, int busTimeoutMs)
    : m_service(std::move(service)),
      m_hooks(std::move(hooks)),
      m_timeoutMs(busTimeoutMs)
{}

// Asks one question after another and returns at the first that fails. The timeout holds for each
// call separately: four calls at 3000 ms each can take close to 12 seconds in all.
QCoro::Task<QString> SecretServiceCredentialStore::checkAvailability(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return QStringLiteral("no session bus (%1)").arg(bus.lastError().message());

    // The async form of every call: the UI thread never blocks on the bus.
    QDBusMessage hasOwner = co_await callBus(
        bus,
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
            << kSecretsName,
        timeoutMs);
    if (hasOwner.type() != QDBusMessage::ReplyMessage)
        co_return QStringLiteral("session bus did not answer (%1)").arg(busError(hasOwner));
    // A service that is not running is still acceptable if the bus can start it. The ReadAlias
    // call below then triggers the activation, and the start-up has to fit into that call's
    // timeout.
    if (!hasOwner.arguments().value(0).toBool()) {
        QDBusMessage activatable =
            co_await callBus(bus,
                             QDBusMessage::createMethodCall(
                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")),
                             timeoutMs);
        if (activatable.type() != QDBusMessage::ReplyMessage
            || !activatable.arguments().value(0).toStringList().contains(kSecretsName))
            co_return QStringLiteral("no Secret Service on the session bus");
    }

    QDBusMessage alias = co_await callBus(
        bus,
        QDBusMessage::createMethodCall(kSecretsName, kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("ReadAlias"))
            << QStringLiteral("default"),
        timeoutMs);
    if (alias.type() != QDBusMessage::ReplyMessage)
        co_return QStringLiteral("Secret Service did not answer (%1)").arg(busError(alias));
    const QString collection = alias.arguments().value(0).value<QDBusObjectPath>().path();
    // The Secret Service answers "/" when no collection carries the alias; a reply without a
    // usable path gives an empty string.
    if (collection.isEmpty() || collection == QStringLiteral("/"))
        co_return QStringLiteral("the key ring has no default collection");

    QDBusMessage locked = co_await callBus(
        bus,
        QDBusMessage::createMethodCall(kSecretsName, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"))
            << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked"),
        timeoutMs);
    if (locked.type() != QDBusMessage::ReplyMessage)
        co_return QStringLiteral("could not read the key ring's lock state (%1)").arg(busError(locked));
    // Properties.Get wraps the value in a D-Bus variant, hence the two steps to reach the bool.
    if (locked.arguments().value(0).value<QDBusVariant>().variant().toBool())
        co_return QStringLiteral("the key ring is locked");
    co_return QString();
}

// The flag is set before the hook runs, so when several operations fail together only the first
// reason is reported, and a hook that asks memoryOnly() already gets true.
void SecretServiceCredentialStore::fallBack(const QString& reason)
{
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    if (m_hooks.unavailable)
        m_hooks.unavailable(reason);
}

QCoro::Task<bool> SecretServiceCredentialStore::ensureChecked()
{
    // Operations that start together before the first answer each ask the
    // bus (a few cheap calls); the first answer to arrive decides.
    if (!m_checked) {
        const QString reason = co_await checkAvailability(m_timeoutMs);
        // Looked at again because another operation may have finished the check during the wait;
        // its verdict stands and this reason is dropped.
        if (!m_checked) {
            m_checked = true;
            if (!reason.isEmpty())
                fallBack(reason);
        }
    }
    // Reads the current mode and not this probe's result, so a job failure that switched the store
    // to memory in the meantime counts too.
    co_return !m_memoryOnly;
}

QCoro::Task<std::optional<QString>> SecretServiceCredentialStore::read(QString key)
{
    if (co_await ensureChecked()) {
        JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
        // Ownership stays with the smart pointer. With auto-delete on, QtKeychain would also
        // delete the job after it finished, while its error and text are still needed below.
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError) {
            std::optional<QString> out = job->textData();
            co_return out;
        }
        if (job->error() == QKeychain::EntryNotFound) {
            // A secret kept in memory earlier in this run is still the answer.
            std::optional<QString> out;
            if (m_memory.contains(key))
                out = m_memory.value(key);
            co_return out;
        }
        fallBack(QStringLiteral("key ring read failed: %1").arg(job->errorString()));
    }
    // Reached in memory-only mode or right after a failed job. A secret that exists only in the
    // key ring is reported as absent here.
    std::optional<QString> out;
    if (m_memory.contains(key))
        out = m_memory.value(key);
    co_return out;
}

QCoro::Task<> SecretServiceCredentialStore::write(QString key, QString secret)
{
    if (co_await ensureChecked()) {
        JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->setTextData(secret);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError) {
            // The key ring now holds the current secret. An older copy left in the hash would come
            // back as the answer after a later fallback.
            m_memory.remove(key);
            co_return;
        }
        fallBack(QStringLiteral("key ring write failed: %1").arg(job->errorString()));
    }
    // The caller sees a normal completion even when the job failed; only the hooks and
    // persistsSecrets() tell that the secret will not outlast the process.
    m_memory.insert(key, secret);
    if (!secret.isEmpty() && m_hooks.keptInMemory)
        m_hooks.keptInMemory();
}

QCoro::Task<> SecretServiceCredentialStore::remove(QString key)
{
    // Dropped before the first wait, so the copy in memory is gone whatever the key ring answers.
    m_memory.remove(key);
    if (co_await ensureChecked()) {
        JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // An entry that was not there is already in the wanted state, so it does not cost the
        // store its key ring.
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
            co_return;
        fallBack(QStringLiteral("key ring delete failed: %1").arg(job->errorString()));
    }
}

} // namespace tarvik

#pragma once

#include "core/error/app_error.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace tarvik {

class CredentialStoreError : public AppError {
public:
    using AppError::AppError;
};

// The platform's protected storage for secrets (host passwords, key
// passphrases, the AI API key). Failures throw CredentialStoreError.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString secret) = 0;
    // Removing a key that holds nothing is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
    // False once secrets are only kept in memory (until the app closes):
    // callers then keep what they would otherwise have moved here.
    virtual bool persistsSecrets() const { return true; }
};

} // namespace tarvik

#include <QObject>
#include <memory>

namespace tarvik {

// Where the app tells the user that a secret could not be protected. The root
// shows each notice; services only emit.
class CredentialNotices : public QObject {
    Q_OBJECT
public:
    static CredentialNotices& instance();
    // Said when a password could only be kept in memory.
    static const QString keptInMemoryText;
signals:
    void notice(const QString& text);
};

// The process's credential store: the Secret Service store (its fallback
// reasons logged under "SECURITY", its memory-only writes announced through
// CredentialNotices) unless a test installed another one.
std::shared_ptr<CredentialStore> sharedCredentialStore();
void setSharedCredentialStore(std::shared_ptr<CredentialStore> store);

} // namespace tarvik

/*
 * Creates the process's credential store the first time it is asked for and returns that same
 * object afterwards. The build joins the key ring's hooks to the log and the user notices, then
 * scopes the store to the data directory if one is known. An installed replacement goes into the
 * same slot.
 */
#include "core/platform/credential_store.h"

#include "core/logging/app_log.h"
#include "core/platform/scoped_credential_store.h"
#include "core/platform/secret_service_credential_store.h"
#include "core/platform/windows_platform_driver.h"

namespace tarvik {

namespace {
std::shared_ptr<CredentialStore>& shared()
{
    static std::shared_ptr<CredentialStore> store;
    return store;
}
} // namespace

const QString CredentialNotices::keptInMemoryText =
    QStringLiteral("The system key ring is unavailable: secrets you save are kept only until the app closes.");

CredentialNotices& CredentialNotices::instance()
{
    static CredentialNotices notices;
    return notices;
}

std::shared_ptr<CredentialStore> sharedCredentialStore()
{
    auto& store = shared();
    // A store installed beforehand skips the build; installing null empties the slot, so the next
    // call builds again.
    if (!store) {
        SecretServiceCredentialStore::Hooks hooks;
        hooks.unavailable = [](const QString& reason) {
            applog::warning(QStringLiteral("Secure credential storage unavailable; secrets are kept in memory only"),
                            QStringLiteral("SECURITY"), reason);
        };
        hooks.keptInMemory = [] { emit CredentialNotices::instance().notice(CredentialNotices::keptInMemoryText); };
        auto keyRing = std::make_shared<SecretServiceCredentialStore>(QStringLiteral("tarvik"), std::move(hooks));
        // Two data directories (--data-dir) never share, or overwrite, secrets.
        const auto dir = PlatformDriverFactory::create()->storageDirectoryNow();
        store = dir ? std::shared_ptr<CredentialStore>(std::make_shared<ScopedCredentialStore>(keyRing, *dir))
                    : std::shared_ptr<CredentialStore>(keyRing);
    }
    return store;
}

// Affects later sharedCredentialStore() calls only: a caller still holding the earlier pointer
// keeps using that store.
void setSharedCredentialStore(std::shared_ptr<CredentialStore> store)
{
    shared() = std::move(store);
}

} // namespace tarvik

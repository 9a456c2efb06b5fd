#pragma once

#include "core/platform/credential_store.h"
#include "features/ai/domain/ai_provider_config.h"

#include <QCoroTask>

#include <memory>

namespace tarvik {

// The provider configuration under "ai.providerConfig.v1". The API key lives
// in the credential store under "ai-api-key"; the stored JSON carries it as
// an empty string. A record still holding a clear key is read with it, and
// the next save moves it.
class AiConfigRepository {
public:
    static inline const QString key = QStringLiteral("ai.providerConfig.v1");
    static inline const QString apiKeyCredential = QStringLiteral("ai-api-key");

    // Without a store argument the process's credential store is used.
    explicit AiConfigRepository(std::shared_ptr<CredentialStore> secrets = nullptr);
    virtual ~AiConfigRepository() = default;

    // Never fails: absent or unreadable data gives the default record.
    virtual QCoro::Task<AiProviderConfig> load();
    virtual QCoro::Task<> save(AiProviderConfig config);
    // False when the API key is kept in memory only (no system key ring):
    // it is gone after a restart. Known after the first load or save.
    virtual bool keepsApiKey() { return secrets()->persistsSecrets(); }

protected:
    std::shared_ptr<CredentialStore> secrets();

private:
    std::shared_ptr<CredentialStore> m_secrets;
};

} // namespace tarvik

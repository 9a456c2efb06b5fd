/*
 * Loads and saves the assistant's provider record in two halves: JSON text in the preferences and
 * the API key in the credential store. load() joins the halves and save() takes them apart, and
 * both tell KnownSecrets the key before they pass it on.
 */
#include "features/ai/data/ai_config_repository.h"

#include "core/preferences/preferences_store.h"
#include "core/util/known_secrets.h"

namespace tarvik {

AiConfigRepository::AiConfigRepository(std::shared_ptr<CredentialStore> secrets) : m_secrets(std::move(secrets))
{}

std::shared_ptr<CredentialStore> AiConfigRepository::secrets()
{
    return m_secrets ? m_secrets : sharedCredentialStore();
}

QCoro::Task<AiProviderConfig> AiConfigRepository::load()
{
    AiProviderConfig config;
    try {
        auto prefs = co_await PreferencesStore::obtain();
        const auto stored = prefs->getString(key);
        // Neither an absent record nor one that fails to parse gets as far as the credential
        // store: both give a default record.
        if (!stored)
            co_return config;
        const auto decoded = nlohmann::ordered_json::parse(stored->toStdString());
        config = AiProviderConfig::fromMap(decoded);
    } catch (const std::exception&) {
        co_return AiProviderConfig{};
    }
    // A key written in clear by an older version wins until the next save.
    if (config.apiKey.isEmpty()) {
        try {
            const std::optional<QString> secret = co_await secrets()->read(apiKeyCredential);
            config.apiKey = secret.value_or(QString());
        } catch (const std::exception&) {
            // Without the credential store the key is simply not there.
        }
    }
    KnownSecrets::remember(config.apiKey, QStringLiteral("API key"));
    co_return config;
}

QCoro::Task<> AiConfigRepository::save(AiProviderConfig config)
{
    const QString apiKey = config.apiKey;
    KnownSecrets::remember(apiKey, QStringLiteral("API key"));
    if (apiKey.isEmpty())
        co_await secrets()->remove(apiKeyCredential);
    else
        co_await secrets()->write(apiKeyCredential, apiKey);
    // Cleared before toMap() runs, so the JSON carries no key. The credential store was written
    // first: if that throws, the old record stays as it was.
    config.apiKey.clear();
    auto prefs = co_await PreferencesStore::obtain();
    co_await prefs->setString(key, QString::fromStdString(config.toMap().dump()));
}

} // namespace tarvik

/*
 * Loads and saves the security settings as one JSON text in the preferences store, falling back to
 * the defaults when nothing is stored or the text cannot be parsed.
 */
#include "features/security/data/security_settings_store.h"

#include "core/preferences/preferences_store.h"

namespace tarvik {

QCoro::Task<SecuritySettings> SecuritySettingsStore::load()
{
    auto prefs = co_await PreferencesStore::obtain();
    const auto stored = prefs->getString(key);
    SecuritySettings result = SecuritySettings::defaults;
    if (!stored)
        co_return result;
    try {
        result = SecuritySettings::fromMap(nlohmann::ordered_json::parse(stored->toStdString()));
    } catch (const std::exception&) {
        // Text that is not JSON gives the full default record.
        result = SecuritySettings::defaults;
    }
    co_return result;
}

QCoro::Task<> SecuritySettingsStore::save(SecuritySettings settings)
{
    auto prefs = co_await PreferencesStore::obtain();
    co_await prefs->setString(key, QString::fromStdString(settings.toMap().dump()));
}

} // namespace tarvik

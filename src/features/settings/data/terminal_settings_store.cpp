/*
 * Reads and writes the terminal settings as one JSON text, so a record that fails to decode is
 * replaced as a whole.
 */
#include "features/settings/data/terminal_settings_store.h"

#include "core/preferences/preferences_store.h"

namespace tarvik {

QCoro::Task<TerminalSettings> TerminalSettingsStore::load()
{
    TerminalSettings result;
    try {
        auto prefs = co_await PreferencesStore::obtain();
        if (const auto stored = prefs->getString(key)) {
            const auto decoded = nlohmann::ordered_json::parse(stored->toStdString());
            result = TerminalSettings::fromMap(decoded);
        }
    } catch (const std::exception&) {
        result = TerminalSettings{};
    }
    co_return result;
}

// Taken by value so the record stays in the coroutine frame while obtain() is suspended; it is
// serialized only afterwards.
QCoro::Task<> TerminalSettingsStore::save(TerminalSettings settings)
{
    auto prefs = co_await PreferencesStore::obtain();
    co_await prefs->setString(key, QString::fromStdString(settings.toMap().dump()));
}

} // namespace tarvik

/*
 * Converts the theme choice to its name for the preferences store and back; reading turns failures
 * into classic, writing lets them out.
 */
#include "features/settings/data/appearance_store.h"

#include "core/preferences/preferences_store.h"

namespace tarvik {

QCoro::Task<AppThemeChoice> AppearanceStore::load()
{
    try {
        auto prefs = co_await PreferencesStore::obtain();
        const auto stored = prefs->getString(key);
        if (stored) {
            // An unknown name falls through to the final return, just like a missing entry.
            if (auto choice = themeChoiceFromName(*stored))
                co_return *choice;
        }
    } catch (const std::exception&) {
        // Defaults whenever the stored text cannot be had.
    }
    co_return AppThemeChoice::classic;
}

QCoro::Task<> AppearanceStore::save(AppThemeChoice choice)
{
    auto prefs = co_await PreferencesStore::obtain();
    co_await prefs->setString(key, themeChoiceName(choice));
}

} // namespace tarvik

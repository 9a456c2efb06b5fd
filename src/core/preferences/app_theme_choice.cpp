/*
 * Converts theme choices to their stored names and back; the reverse search reuses the forward
 * mapping, so each spelling is matched as written.
 */
#include "core/preferences/app_theme_choice.h"

namespace tarvik {

QString themeChoiceName(AppThemeChoice choice)
{
    switch (choice) {
    case AppThemeChoice::classic: return QStringLiteral("classic");
    case AppThemeChoice::crtAmber: return QStringLiteral("crtAmber");
    case AppThemeChoice::crtGreen: return QStringLiteral("crtGreen");
    }
    return QStringLiteral("classic");
}

std::optional<AppThemeChoice> themeChoiceFromName(const QString& name)
{
    // A new enumerator must be added here too, or its stored name is not recognised.
    for (auto c : {AppThemeChoice::classic, AppThemeChoice::crtAmber, AppThemeChoice::crtGreen}) {
        if (themeChoiceName(c) == name)
            return c;
    }
    return std::nullopt;
}

} // namespace tarvik

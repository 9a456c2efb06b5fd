#pragma once

#include <QString>

#include <optional>

namespace tarvik {

// The application theme the user chose; stored by its name.
enum class AppThemeChoice { classic, crtAmber, crtGreen };

QString themeChoiceName(AppThemeChoice choice);
// The choice of that exact name, or none.
std::optional<AppThemeChoice> themeChoiceFromName(const QString& name);

} // namespace tarvik

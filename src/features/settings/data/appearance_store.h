#pragma once

#include "core/preferences/app_theme_choice.h"

#include <QCoroTask>

namespace tarvik {

// Persists the theme choice under "appearance.v1" as the bare value name.
class AppearanceStore {
public:
    static inline const QString key = QStringLiteral("appearance.v1");

    virtual ~AppearanceStore() = default;
    // classic when absent, unreadable or not a theme name.
    virtual QCoro::Task<AppThemeChoice> load();
    virtual QCoro::Task<> save(AppThemeChoice choice);
};

} // namespace tarvik

#pragma once

#include "features/settings/data/appearance_store.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tarvik {

// Holds the current theme choice (classic until init completes), keeps the
// active palette in step with it through `apply` (the app root passes the
// theme's activation) and persists changes.
// `changed` carries no payload; listeners read `choice()`.
class AppearanceController : public QObject {
    Q_OBJECT
public:
    using ApplyTheme = std::function<void(AppThemeChoice)>;
    AppearanceController(std::shared_ptr<AppearanceStore> store, ApplyTheme apply, QObject* parent = nullptr);

    AppThemeChoice choice() const { return m_choice; }
    QCoro::Task<> init();
    // Same choice: re-activates and notifies without saving. Otherwise makes
    // it current, activates, notifies, then completes once saved.
    QCoro::Task<> select(AppThemeChoice choice);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<AppearanceStore> m_store;
    ApplyTheme m_apply;
    AppThemeChoice m_choice = AppThemeChoice::classic;
};

} // namespace tarvik

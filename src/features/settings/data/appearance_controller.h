#pragma once

#include "features/settings/data/appearance_store.h"

#include <QObject>

#include <memory>

namespace tarvik {

// Holds the current theme choice (classic until init completes), keeps the
// active palette in AppColors in step with it and persists changes.
// `changed` carries no payload; listeners read `choice()`.
class AppearanceController : public QObject {
    Q_OBJECT
public:
    explicit AppearanceController(std::shared_ptr<AppearanceStore> store, QObject* parent = nullptr);

    AppThemeChoice choice() const { return m_choice; }
    QCoro::Task<> init();
    // Same choice: re-activates and notifies without saving. Otherwise makes
    // it current, activates, notifies, then completes once saved.
    QCoro::Task<> select(AppThemeChoice choice);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<AppearanceStore> m_store;
    AppThemeChoice m_choice = AppThemeChoice::classic;
};

} // namespace tarvik

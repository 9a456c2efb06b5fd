/*
 * Applies a chosen theme and announces it at once, with the store used only to restore the choice
 * at start and to keep later ones.
 */
#include "features/settings/data/appearance_controller.h"

#include <QPointer>

namespace tarvik {

AppearanceController::AppearanceController(std::shared_ptr<AppearanceStore> store, ApplyTheme apply, QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_apply(std::move(apply))
{}

QCoro::Task<> AppearanceController::init()
{
    QPointer self(this);
    const AppThemeChoice loaded = co_await m_store->load();
    // The controller may be destroyed while the load is suspended.
    if (!self)
        co_return;
    m_choice = loaded;
    m_apply(m_choice);
    Q_EMIT changed();
}

QCoro::Task<> AppearanceController::select(AppThemeChoice choice)
{
    if (choice == m_choice) {
        m_apply(choice);
        Q_EMIT changed();
        co_return;
    }
    // Members are touched only before the await, so no liveness check follows.
    m_choice = choice;
    m_apply(choice);
    Q_EMIT changed();
    co_await m_store->save(choice);
}

} // namespace tarvik

#include "features/settings/data/appearance_controller.h"

#include <QPointer>

namespace tarvik {

AppearanceController::AppearanceController(std::shared_ptr<AppearanceStore> store, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
}

QCoro::Task<> AppearanceController::init()
{
    QPointer self(this);
    const AppThemeChoice loaded = co_await m_store->load();
    if (!self)
        co_return;
    m_choice = loaded;
    AppColors::activate(m_choice);
    Q_EMIT changed();
}

QCoro::Task<> AppearanceController::select(AppThemeChoice choice)
{
    if (choice == m_choice) {
        AppColors::activate(choice);
        Q_EMIT changed();
        co_return;
    }
    m_choice = choice;
    AppColors::activate(choice);
    Q_EMIT changed();
    co_await m_store->save(choice);
}

} // namespace tarvik

/*
 * Fills the service locator at start-up, in dependency order: the platform service comes first
 * because the database factory and the log store are built on it. Lazy entries are only
 * constructed at their first lookup.
 */
#include "core/di/configure_dependencies.h"

#include "core/database/app_database_factory.h"
#include "core/di/service_locator.h"
#include "core/platform/credential_store.h"
#include "core/platform/windows_platform_driver.h"
#include "features/connections/data/sqlite_connection_repository.h"
#include "features/logs/data/log_store.h"
#include "features/security/data/security_settings_store.h"
#include "features/settings/data/terminal_settings_store.h"
#include "features/settings/data/appearance_controller.h"

namespace tarvik {

QCoro::Task<> configureDependencies()
{
    auto& locator = ServiceLocator::instance();

    std::shared_ptr<AbstractPlatformService> platform = PlatformDriverFactory::create();
    locator.registerSingleton<AbstractPlatformService>(platform);

    locator.registerSingleton<AppDatabaseFactory>(std::make_shared<AppDatabaseFactory>(platform));

    auto logStore = std::make_shared<LogStore>(platform);
    // Registered only after initialisation has finished, so if it throws, no half-ready log store
    // can be looked up and the later registrations do not run.
    co_await logStore->init();
    locator.registerSingleton<LogStore>(logStore);

    // The database factory is looked up when the repository is first requested, not here.
    locator.registerLazySingleton<ConnectionRepository>([] {
        return std::make_shared<SqliteConnectionRepository>(locate<AppDatabaseFactory>(), sharedCredentialStore());
    });

    // Steps 5 to 11 join as their services land.

    locator.registerLazySingleton<TerminalSettingsStore>([] { return std::make_shared<TerminalSettingsStore>(); });

    auto appearanceStore = std::make_shared<AppearanceStore>();
    locator.registerSingleton<AppearanceStore>(appearanceStore);
    // Controller and locator share the same store instance.
    locator.registerSingleton<AppearanceController>(std::make_shared<AppearanceController>(appearanceStore));

    // Step 15 joins with its service.
    locator.registerLazySingleton<SecuritySettingsStore>([] { return std::make_shared<SecuritySettingsStore>(); });
}

} // namespace tarvik

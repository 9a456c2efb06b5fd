/*
 * Creates or describes the services that live as long as the application and enters them in the
 * service locator. Some are built on the spot because later lines or the start itself need the
 * object; the others are entered as factories that fetch their own dependencies with `locate` when
 * they run. The order therefore matters for the objects built here, while a factory may name a
 * service entered further down. The function is a coroutine, and a caller has to await its end
 * before looking anything up.
 */
#include "app/configure_dependencies.h"

#include "app/app_routes.h"
#include "core/database/app_database_factory.h"
#include "core/di/service_locator.h"
#include "core/logging/app_log.h"
#include "core/platform/clipboard_service.h"
#include "core/platform/credential_prompt_broker.h"
#include "core/platform/credential_store.h"
#include "core/platform/http_client.h"
#include "core/platform/http_download.h"
#include "core/platform/pam_device_authenticator.h"
#include "core/platform/windows_platform_driver.h"
#include "core/theme/app_palette.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/ai_conversation_controller.h"
#include "features/ai/data/ai_status_controller.h"
#include "features/ai/data/gguf_inference_engine.h"
#include "features/ai/data/model_download_service.h"
#include "features/connections/data/sqlite_connection_repository.h"
#include "features/connections/data/sqlite_host_key_store.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/logs/data/log_store.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/data/security_settings_store.h"
#include "features/settings/data/appearance_controller.h"
#include "features/settings/data/terminal_settings_store.h"
#include "features/terminal/data/frequent_commands_store.h"

namespace tarvik {

QCoro::Task<> configureDependencies()
{
    auto& locator = ServiceLocator::instance();

    // The storage override has to be set before this call, because the database factory and the
    // log store below both receive this one platform object.
    std::shared_ptr<AbstractPlatformService> platform = PlatformDriverFactory::create();
    locator.registerSingleton<AbstractPlatformService>(platform);

    locator.registerSingleton<AppDatabaseFactory>(std::make_shared<AppDatabaseFactory>(platform));

    auto logStore = std::make_shared<LogStore>(platform);
    // The function may suspend here with only the platform and the database factory entered, so a
    // caller that went on without awaiting it would find the rest absent.
    co_await logStore->init();
    locator.registerSingleton<LogStore>(logStore);
    installAppLog(logStore);

    // Entered under the interface, so a lookup has to ask for `ConnectionRepository` and not for
    // the SQLite class. The same holds for the host key store, which shares the database factory.
    locator.registerLazySingleton<ConnectionRepository>([] {
        return std::make_shared<SqliteConnectionRepository>(locate<AppDatabaseFactory>(), sharedCredentialStore());
    });
    locator.registerLazySingleton<HostKeyStore>(
        [] { return std::make_shared<SqliteHostKeyStore>(locate<AppDatabaseFactory>()); });

    locator.registerLazySingleton<AiConfigRepository>([] { return std::make_shared<AiConfigRepository>(); });
    locator.registerLazySingleton<AiConversationStore>([] { return std::make_shared<AiConversationStore>(); });
    locator.registerLazySingleton<AiConversationController>(
        [] { return std::make_shared<AiConversationController>(locate<AiConversationStore>()); });
    locator.registerLazySingleton<ModelDownloadService>([] {
        return std::make_shared<ModelDownloadService>(locate<AbstractPlatformService>(),
                                                      std::make_shared<QtHttpDownloader>());
    });
    // The check for a usable model file is handed over as a static function, so the status
    // controller needs no download service to exist.
    locator.registerLazySingleton<AiStatusController>([] {
        return std::make_shared<AiStatusController>(locate<AiConfigRepository>(),
                                                    [](QString path) { return ModelDownloadService::isModelFileUsable(path); });
    });
    // `LocalInferenceEngine` is entered only on a later line. That works because the lookup sits
    // inside the factory and not in this function's own flow.
    locator.registerLazySingleton<AiAssistantService>([] {
        return std::make_shared<AiAssistantService>(std::make_shared<QtHttpClient>(), locate<LocalInferenceEngine>());
    });
    locator.registerLazySingleton<LocalInferenceEngine>([] { return std::make_shared<GgufInferenceEngine>(); });

    locator.registerLazySingleton<TerminalSettingsStore>([] { return std::make_shared<TerminalSettingsStore>(); });

    auto appearanceStore = std::make_shared<AppearanceStore>();
    locator.registerSingleton<AppearanceStore>(appearanceStore);
    locator.registerSingleton<AppearanceController>(
        std::make_shared<AppearanceController>(appearanceStore, &AppColors::activate));

    locator.registerLazySingleton<SecuritySettingsStore>([] { return std::make_shared<SecuritySettingsStore>(); });
    // One broker is both entered in the locator and captured by the authenticator's factory. Two
    // separate brokers would leave the authenticator's prompts with an object nobody else can
    // find.
    auto prompts = std::make_shared<CredentialPromptBroker>();
    locator.registerSingleton<CredentialPromptBroker>(prompts);
    locator.registerLazySingleton<DeviceAuthenticator>([prompts] {
        return std::make_shared<PamDeviceAuthenticator>(prompts, PamDeviceAuthenticator::Options{});
    });
    locator.registerLazySingleton<AppLockController>([] {
        return std::make_shared<AppLockController>(
            [](const QString& tag, const QString& message, const std::optional<QString>& details) {
                // The controller passes the tag first, the log takes the message first. Both are
                // strings, so a mix-up here would still compile.
                applog::warning(message, tag, details);
            },
            locate<SecuritySettingsStore>(), locate<DeviceAuthenticator>());
    });
    locator.registerLazySingleton<FrequentCommandsStore>([] { return std::make_shared<FrequentCommandsStore>(); });

    locator.registerSingleton<ClipboardService>(std::make_shared<SystemClipboardService>());
    // The session manager, the workspace route and the start options all get this one cubit, so a
    // host saved from a terminal appears in the same state the others read.
    locator.registerLazySingleton<ConnectionsCubit>(
        [] { return std::make_shared<ConnectionsCubit>(locate<ConnectionRepository>()); });
    // `makeService` stays empty, which selects the SSH default in `terminalSessionServices`. The
    // first lookup of the manager also creates the four stores and holders named here.
    locator.registerLazySingleton<SessionManager>([] {
        TerminalSessionWiring wiring;
        wiring.hostKeys = locate<HostKeyStore>();
        wiring.connections = locate<ConnectionsCubit>();
        wiring.terminalSettings = locate<TerminalSettingsStore>();
        wiring.securitySettings = locate<SecuritySettingsStore>();
        return makeSessionManager(std::move(wiring));
    });
    // The route keeps only a plain pointer to the manager; the locator's own reference is what
    // keeps that pointer valid.
    locator.registerLazySingleton<SessionRoute>(
        [] { return std::make_shared<SessionRoute>(sessionRouteTo(locate<SessionManager>())); });
    // Making the assistant here only builds callbacks; the AI status controller is looked up
    // later, when a chip is made.
    locator.registerLazySingleton<WorkspaceRoute>([] {
        return std::make_shared<WorkspaceRoute>(
            workspaceRoute(locate<SessionManager>(), terminalAssistant(), locate<ConnectionsCubit>()));
    });
}

} // namespace tarvik

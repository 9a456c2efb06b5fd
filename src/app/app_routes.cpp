/*
 * Joins the terminal screens to the saved hosts, the security settings and the AI feature by
 * filling structs of callbacks. One function turns the wiring into a session's services, another
 * supplies the assistant's dock and chip, and the rest build the session manager and the two
 * routes over it. What a callback needs travels in its captures, so the choice between a shared,
 * weak and plain pointer decides who keeps whom alive. The small coroutines at the top hold their
 * store in a parameter, which keeps it alive until the awaited work is done.
 */
#include "app/app_routes.h"

#include "features/terminal/domain/shell_report.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/presentation/navigator.h"
#include "features/ai/data/ai_conversation_store.h"
#include "features/ai/data/ai_status_controller.h"
#include "features/ai/domain/session_context_packet.h"
#include "features/ai/presentation/ai_dock.h"
#include "features/ai/presentation/ai_page.h"
#include "features/ai/presentation/ai_status_chip.h"
#include "features/connections/data/host_key_store.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/security/data/security_settings_store.h"
#include "features/terminal/data/ssh_pty_service.h"
#include "features/terminal/domain/shell_report.h"
#include "features/terminal/presentation/host_picker.h"
#include "features/terminal/presentation/terminal_page.h"
#include "features/terminal/presentation/terminal_workspace.h"

namespace tarvik {

namespace {
// Free coroutines with their arguments by value: the std::function that
// starts one may be gone before it completes.
QCoro::Task<> saveHostKeyIn(std::shared_ptr<HostKeyStore> hostKeys, QString hostPort, QString fingerprint)
{
    co_await hostKeys->saveHostKey(std::move(hostPort), std::move(fingerprint));
}

// An empty result means the profile was saved; otherwise the result is the text to show the user.
QCoro::Task<std::optional<QString>> saveProfileThrough(std::shared_ptr<ConnectionsCubit> connections,
                                                       ConnectionProfile profile)
{
    const bool saved = co_await connections->save(std::move(profile));
    if (saved)
        co_return std::nullopt;
    // The reason comes from the cubit's own state after the failed save; the fixed text stands in
    // when that state holds no error.
    co_return connections->state().error.value_or(QStringLiteral("Could not save host"));
}

// Awaits inside its own frame instead of handing back the store's task, so `store` stays
// referenced until the load has finished.
QCoro::Task<SecuritySettings> loadSecurity(std::shared_ptr<SecuritySettingsStore> store)
{
    co_return co_await store->load();
}

// The AI settings over the terminal; the status chip reflects what was saved
// once the user comes back.
QCoro::Task<> openAiSettings(QPointer<QWidget> from)
{
    // `from` turns null if its widget is destroyed, and a widget may have no navigator; either way
    // there is nowhere to push the page.
    Navigator* navigator = from ? Navigator::of(from) : nullptr;
    if (!navigator)
        co_return;
    co_await navigator->push(new AiPage());
    co_await locate<AiStatusController>()->init();
}
} // namespace

TerminalSessionServices terminalSessionServices(const TerminalSessionWiring& wiring)
{
    TerminalSessionServices s;
    auto hostKeys = wiring.hostKeys;
    // A jump chain may name any saved host, as the hosts list has it now.
    std::weak_ptr<ConnectionsCubit> saved = wiring.connections;
    // A `makeService` from the wiring wins over the SSH default. The default looks up the saved
    // hosts when asked, not when the service is made, and through a weak pointer, so it gives an
    // empty list once the cubit is gone.
    s.makeService = wiring.makeService ? wiring.makeService : std::function<RemotePtyService*()>([hostKeys, saved] {
        SshPtyOptions options;
        options.savedHosts = [saved] {
            const auto connections = saved.lock();
            return connections ? connections->state().profiles : QList<ConnectionProfile>{};
        };
        return new SshPtyService(hostKeys, std::move(options));
    });
    // Without a store the callback is not assigned at all, so a caller can tell "cannot save" from
    // a save that failed.
    if (hostKeys)
        s.saveHostKey = [hostKeys](QString hostPort, QString fingerprint) {
            return saveHostKeyIn(hostKeys, std::move(hostPort), std::move(fingerprint));
        };
    if (auto connections = wiring.connections)
        s.saveProfile = [connections](ConnectionProfile profile) {
            return saveProfileThrough(connections, std::move(profile));
        };
    s.terminalSettings = wiring.terminalSettings;
    if (auto security = wiring.securitySettings)
        s.securitySettings = [security] { return loadSecurity(security); };
    return s;
}

TerminalAssistant terminalAssistant()
{
    TerminalAssistant assistant;
    // `request.session` must not be null, since its profile is read at once. The callbacks made
    // here hold it through a QPointer instead, because the dock may still be there when the
    // session is gone.
    assistant.makeDock = [](const AssistantDockRequest& request) -> QWidget* {
        QPointer<TerminalSession> session(request.session);
        const ConnectionProfile& profile = request.session->profile();
        AiDockInputs inputs;
        inputs.contextSource = [session] {
            if (!session)
                return AiContextPacket{};
            // The shell's own word first (OSC 7 / OSC 133), then what the
            // prompt and the output show; the output as the screen shows it.
            const TerminalContext& context = session->context();
            // A reported directory beats a detected one: if the shell reported /srv and the prompt
            // suggests /home, the packet carries /srv.
            const std::optional<QString> directory = session->reportedDirectory()
                ? session->reportedDirectory() : context.detectWorkingDirectory();
            // Chosen by whether the shell reports at all, not by whether a code is there. A
            // reporting shell with no exit code yet gives an empty value, never a guess from the
            // output.
            const std::optional<int> exitCode = session->shellReportsItself() ? session->reportedExitCode()
                                                                             : context.detectLastExitCode();
            return contextPacketFor({directory, exitCode, session->recentScreenText(TerminalContext::limit),
                                     session->profile().username, session->profile().host});
        };
        inputs.commands = {request.insert, request.run, request.insertWouldRun};
        // The profile's name takes no part in the key, so two saved hosts with the same host, port
        // and user share one conversation thread.
        inputs.threadKey = AiConversationStore::threadKeyFor(profile.host, profile.port, profile.username);
        inputs.shellReports = [session] { return session && session->shellReportsItself(); };
        inputs.shellSnippet = shellReportSnippet();
        inputs.sendOutput = profile.sendOutputToModel;
        inputs.cloudAllowed = profile.cloudAllowed;
        inputs.onClose = request.close;
        // The settings callback has to exist before the dock does, as it is moved into the
        // constructor. It therefore holds this shared cell, which is filled just after the dock is
        // made and reads null again once the dock is destroyed.
        auto dock = std::make_shared<QPointer<QWidget>>();
        inputs.openSettings = [dock] { startDetached(openAiSettings(*dock)); };
        auto* widget = new AiDock(std::move(inputs));
        *dock = widget;
        return widget;
    };
    // The cast gives null for a null pointer or another kind of widget, and the call then does
    // nothing. The text is only placed in the prompt; nothing here sends it.
    assistant.setQuestion = [](QWidget* dock, const QString& text) {
        if (auto* d = qobject_cast<AiDock*>(dock)) {
            d->setPromptText(text);
            d->focusPrompt();
        }
    };
    assistant.makeChip = [](std::function<void()> toggle, std::function<bool()> isOpen) -> QWidget* {
        auto status = locate<AiStatusController>();
        // A terminal screen opening refreshes the mode and model presence.
        startDetached(status->init());
        auto* chip = new AiStatusChip(status, std::move(isOpen));
        // With the chip as context object, the connection and the `toggle` it holds go when the
        // chip does.
        QObject::connect(chip, &AiStatusChip::tapped, chip, [toggle = std::move(toggle)] { toggle(); });
        return chip;
    };
    return assistant;
}

std::shared_ptr<SessionManager> makeSessionManager(TerminalSessionWiring wiring)
{
    // The wiring is copied into the factory, so its stores live as long as the manager, and each
    // call builds a new set of services. The shutdown callback is static and not tied to this
    // manager's sessions.
    return std::make_shared<SessionManager>([wiring] { return terminalSessionServices(wiring); },
                                            [] { SshPtyService::shutdownAllSessions(); });
}

SessionRoute sessionRouteTo(std::shared_ptr<SessionManager> manager)
{
    // The route lives in the locator as long as the manager: a plain pointer
    // keeps the two from holding each other.
    SessionManager* raw = manager.get();
    // The route must not be called after the manager is destroyed, as nothing here would notice.
    return SessionRoute{[raw](const ConnectionProfile& profile) { raw->open(profile); }};
}

WorkspaceRoute workspaceRoute(std::shared_ptr<SessionManager> manager, TerminalAssistant assistant,
                              std::shared_ptr<ConnectionsCubit> connections)
{
    // Unlike the session route, this one shares ownership of the manager, while the workspace it
    // makes gets only a plain pointer.
    return WorkspaceRoute{[manager, assistant, connections]() -> TerminalWorkspace* {
        TerminalWorkspace::Services services;
        services.manager = manager.get();
        services.assistant = assistant;
        if (connections) {
            services.pickHost = [connections](QWidget* from) {
                return pickHost(Navigator::of(from), connections->state().profiles);
            };
            services.profileById = [connections](qint64 id) -> std::optional<ConnectionProfile> {
                // Profiles without an id are passed over. A host deleted since its tab was stored
                // matches nothing and gives an empty result.
                for (const ConnectionProfile& p : connections->state().profiles)
                    if (p.id && *p.id == id)
                        return p;
                return std::nullopt;
            };
        }
        return new TerminalWorkspace(std::move(services));
    }};
}

} // namespace tarvik

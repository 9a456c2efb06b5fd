#pragma once

#include "features/connections/presentation/session_route.h"
#include "features/terminal/domain/session_manager.h"
#include "features/terminal/domain/terminal_session.h"
#include "features/terminal/presentation/terminal_assistant.h"
#include "features/terminal/presentation/workspace_route.h"

#include <functional>
#include <memory>

namespace tarvik {

class HostKeyStore;
class ConnectionsCubit;
class SecuritySettingsStore;

// What a terminal session gets from the other features: host keys from
// their store, "Remember" through the hosts' state holder (so the list shows
// the change), settings from their stores. Null stores mean the defaults.
struct TerminalSessionWiring {
    std::shared_ptr<HostKeyStore> hostKeys;
    std::shared_ptr<ConnectionsCubit> connections;
    std::shared_ptr<TerminalSettingsSource> terminalSettings;
    std::shared_ptr<SecuritySettingsStore> securitySettings;
    // Default: an SSH service trusting `hostKeys`.
    std::function<RemotePtyService*()> makeService;
    // The assistant beside the terminal; empty: none.
    TerminalAssistant assistant;
};

TerminalSessionServices terminalSessionServices(const TerminalSessionWiring& wiring);

// The assistant dock and status chip for terminal screens, over the AI
// singletons in the service locator.
TerminalAssistant terminalAssistant();

// The owner of every session, each made with `wiring`'s services; its
// shutdown joins the SSH threads.
std::shared_ptr<SessionManager> makeSessionManager(TerminalSessionWiring wiring);

// The hosts screen's route: a new session in the manager (the sessions
// screen gives it a tab and comes to the front).
SessionRoute sessionRouteTo(std::shared_ptr<SessionManager> manager);

// The sessions screen over `manager`, with the assistant beside each pane
// and the saved hosts of `connections` for new tabs and restores.
WorkspaceRoute workspaceRoute(std::shared_ptr<SessionManager> manager, TerminalAssistant assistant,
                              std::shared_ptr<ConnectionsCubit> connections);

} // namespace tarvik

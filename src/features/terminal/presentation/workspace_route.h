#pragma once

#include <functional>

namespace tarvik {

class TerminalWorkspace;

// How the navigation shell gets the sessions screen: made once by the
// application root (which knows the assistant and the hosts), kept for the
// life of the shell.
struct WorkspaceRoute {
    std::function<TerminalWorkspace*()> make;
};

} // namespace tarvik

#pragma once

#include "features/connections/domain/connection_profile.h"

#include <functional>

namespace tarvik {

// How the hosts screen opens a session of a saved host. The application
// root provides it (registered in the service locator), so the hosts screen
// does not know where sessions live: the sessions screen shows the new one
// in a tab of its own and comes to the front.
struct SessionRoute {
    std::function<void(const ConnectionProfile& profile)> open;
};

} // namespace tarvik

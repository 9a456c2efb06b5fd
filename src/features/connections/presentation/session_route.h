#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QWidget>

#include <functional>

namespace tarvik {

// How the hosts screen opens the session screen of a saved host. The
// application root provides it (registered in the service locator), so the
// hosts screen does not know which screen that is. The screen it returns is
// pushed on the navigator; its pop result true means a session was closed.
struct SessionRoute {
    std::function<QWidget*(const ConnectionProfile& profile)> open;
};

} // namespace tarvik

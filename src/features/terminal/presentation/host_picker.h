#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace tarvik {

class Navigator;

// A dialog listing saved hosts to open one in a new tab: a filter field on
// top (name, user, host), the list below, Enter or a double click opens the
// selected host, Escape cancels. Completes with the chosen host, or nothing.
QCoro::Task<std::optional<ConnectionProfile>> pickHost(Navigator* navigator, QList<ConnectionProfile> hosts);

} // namespace tarvik

#pragma once

#include <QCoroTask>

namespace tarvik {

// Fills the service locator, in a fixed order, with every long-lived service.
// The log store is loaded before it is registered, so nothing can log before
// the persisted log is in memory.
QCoro::Task<> configureDependencies();

} // namespace tarvik

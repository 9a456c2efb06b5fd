#pragma once

#include <QString>

namespace tarvik {

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that write
// a crash entry to "<storageDir>/last_crash.json" before the process dies, so
// that the next start shows the crash. The handler uses only async-signal-safe
// calls, runs on its own stack (stack overflows are caught too), writes the
// file atomically (temporary file + rename) and then re-raises the signal
// with the default action.
void installFatalSignalHandler(const QString& storageDir);

} // namespace tarvik

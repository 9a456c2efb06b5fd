#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace tarvik {

// Tag of entries made for errors the UI toolkit catches.
inline const QString toolkitLogTag = QStringLiteral("QT");

// Installs the two process-wide hooks: the toolkit hook (critical and fatal Qt
// messages; exceptions escaping event handlers are passed in by the
// application object through reportToolkitError) and the uncaught asynchronous
// error hook (exceptions escaping detached coroutines and queued calls).
// Both record into the installed application log (core/logging/app_log.h)
// and swallow failures of logging.
void installErrorHooks();

// The toolkit hook: prints the error on the console first, then records an
// `error` entry tagged toolkitLogTag.
void reportToolkitError(const QString& message, const std::optional<QString>& stackTrace);

// The uncaught asynchronous error rule: a closed SSH transport becomes a
// warning tagged "SSH"; anything else a crash.
void handleUncaughtAsyncError(std::exception_ptr error);

} // namespace tarvik

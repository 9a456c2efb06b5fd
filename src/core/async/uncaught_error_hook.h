#pragma once

#include <exception>
#include <functional>

namespace tarvik {

// Process-wide sink for exceptions that escape fire-and-forget coroutines and
// queued calls. Until a hook is installed they are printed on stderr.
using UncaughtErrorHook = std::function<void(std::exception_ptr)>;

void setUncaughtErrorHook(UncaughtErrorHook hook);
// Hands the exception to the hook; never throws.
void reportUncaughtError(std::exception_ptr error) noexcept;

} // namespace tarvik

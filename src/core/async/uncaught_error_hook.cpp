/*
 * Keeps one process-wide hook and hands it escaped exceptions, with stderr as the fallback.
 */
#include "core/async/uncaught_error_hook.h"

#include "core/error/app_error.h"

#include <cstdio>

namespace tarvik {

namespace {
UncaughtErrorHook& hookSlot()
{
    static UncaughtErrorHook hook;
    return hook;
}
} // namespace

void setUncaughtErrorHook(UncaughtErrorHook hook)
{
    hookSlot() = std::move(hook);
}

void reportUncaughtError(std::exception_ptr error) noexcept
{
    try {
        if (auto& hook = hookSlot()) {
            hook(error);
            return;
        }
        // Rethrowing is the way to reach the message; an exception thrown by the hook itself ends
        // in the same handlers.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[Uncaught] %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[Uncaught] unknown error\n");
    }
}

} // namespace tarvik

/*
 * Turns off core files and the dumpable flag, and reports success only if each kernel call it made
 * succeeded.
 */
#include "core/platform/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tarvik {

namespace {
constexpr bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
} // namespace

bool disableCoreDumps()
{
    const rlimit none{0, 0};
    bool ok = setrlimit(RLIMIT_CORE, &none) == 0;
    // prctl stands left of && so that it still runs when setrlimit has failed.
    if (!underSanitizer())
        ok = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
    return ok;
}

} // namespace tarvik

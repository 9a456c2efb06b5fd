// libFuzzer target: the terminal's own screen against the emulator as it was
// built on libvterm's screen (see terminal_screen_ops.h). A difference aborts
// with where it is.
#include "terminal_screen_ops.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString diff = tarvik::fuzz::compareScreens(data, size);
    if (!diff.isEmpty()) {
        std::fprintf(stderr, "screens differ: %s\n", qPrintable(diff));
        std::abort();
    }
    return 0;
}

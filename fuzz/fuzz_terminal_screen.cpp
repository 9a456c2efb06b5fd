// libFuzzer target: the terminal's own screen against the emulator as it was
// built on libvterm's screen (tests/reference_terminal.h). Any bytes are a
// program: the first two choose the size, then each step writes a chunk of
// remote output or (on the main screen) resizes. After every step the cursor,
// the screen and the newest scrollback lines must agree, at the end all of
// it; a difference aborts with where it is.
#include "reference_terminal.h"
#include "terminal_emulator_ops.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvik::fuzz::ByteReader in(data, size);
    const int cols = 1 + in.byte() % 140;
    const int rows = 1 + in.byte() % 50;
    tarvik::test::Pair pair(cols, rows);
    auto check = [&pair](int history) {
        const QString diff = pair.difference(history);
        if (!diff.isEmpty()) {
            std::fprintf(stderr, "screens differ: %s\n", qPrintable(diff));
            std::abort();
        }
    };
    while (!in.atEnd()) {
        const uint8_t op = in.byte();
        if (op < 0xF0) {
            pair.write(in.bytes(size_t{1} + op % 97));
        } else if (!pair.onAlternateScreen()) {
            // (libvterm's screen pushes the alternate screen's rows when the
            // main screen shrinks under it; ours the main screen's own.)
            const int c = 1 + in.byte() % 140;
            const int r = 1 + in.byte() % 50;
            pair.resize(c, r);
        }
        check(4);
    }
    check(-1);
    return 0;
}

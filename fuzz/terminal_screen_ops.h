#pragma once

// Turns an arbitrary byte string into a run of the terminal's screen against
// the emulator as it was on libvterm's screen (tests/reference_terminal.h):
// the first two bytes choose the size, then each step writes a chunk of
// remote output or (on the main screen) resizes. Returns where the two first
// differ after a step (the newest scrollback lines) or at the end (all of
// it), empty when they agree. Shared by the fuzz target and the test that
// replays the inputs it kept.

#include "reference_terminal.h"
#include "terminal_emulator_ops.h"

namespace tarvik::fuzz {

inline QString compareScreens(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    const int cols = 1 + in.byte() % 140;
    const int rows = 1 + in.byte() % 50;
    test::Pair pair(cols, rows);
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
        const QString diff = pair.difference(4);
        if (!diff.isEmpty())
            return diff;
    }
    return pair.difference(-1);
}

} // namespace tarvik::fuzz

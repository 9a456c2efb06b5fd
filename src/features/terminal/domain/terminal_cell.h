#pragma once

#include <cstdint>
#include <vector>

namespace tarvik {

// A cell colour as the remote program chose it; the view resolves it with
// its theme.
struct TerminalColor {
    enum Kind : uint8_t { defaultColor, indexed, rgb };
    Kind kind = defaultColor;
    uint8_t index = 0;
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const TerminalColor&) const = default;
};

struct TerminalCell {
    // `protectedCell`: spared by a selective erase (DECSCA); not drawn.
    // `wrapped`, on a row's first cell only: the terminal wrapped the row
    // above into this one (one line of text over two rows); not drawn.
    enum Flag : uint8_t {
        bold = 1,
        italic = 2,
        underline = 4,
        strike = 8,
        reverse = 16,
        blink = 32,
        protectedCell = 64,
        wrapped = 128
    };
    char32_t ch = 0; // 0 = empty
    char32_t combining = 0; // first combining mark, if any
    uint8_t width = 1; // 2 for the first half of a wide character, 0 for its second half
    uint8_t flags = 0;
    TerminalColor fg;
    TerminalColor bg;
};
using TerminalLine = std::vector<TerminalCell>;

} // namespace tarvik

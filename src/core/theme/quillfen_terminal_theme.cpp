/*
 * Fills a terminal theme from the application palette and computes the fixed xterm colours.
 */
#include "core/theme/quillfen_terminal_theme.h"

#include "core/theme/app_palette.h"

namespace tarvik {

TerminalTheme QuillfenTerminalTheme::terminalTheme()
{
    TerminalTheme t;
    t.cursor = AppColors::accent();
    t.selection = AppColors::accentDim();
    t.foreground = AppColors::text();
    t.background = AppColors::bg();
    for (int i = 0; i < 16; ++i)
        t.ansi[static_cast<size_t>(i)] = AppColors::ansi(i);
    return t;
}

QRgb xterm256(int index)
{
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    // The offset is read as three base-6 digits: 208 gives 192, digits 5, 2, 0, so (255, 135, 0).
    if (index >= 16 && index < 232) {
        const int i = index - 16;
        return qRgb(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
    }
    if (index >= 232 && index < 256) {
        const int v = 8 + 10 * (index - 232);
        return qRgb(v, v, v);
    }
    // Indexes 0 to 15 also end here as black, so callers must look those up in the theme first.
    return qRgb(0, 0, 0);
}

} // namespace tarvik

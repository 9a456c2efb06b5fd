/*
 * Turns a cell's default, indexed or RGB colour into a concrete QColor for the given theme.
 */
#include "features/terminal/presentation/terminal_colors.h"

namespace tarvik {

QColor resolveTerminalColor(const TerminalColor& color, bool foreground, bool bold, const TerminalTheme& theme)
{
    switch (color.kind) {
    case TerminalColor::defaultColor: return foreground ? theme.foreground : theme.background;
    case TerminalColor::indexed: {
        int i = color.index;
        if (i < 16) {
            // Bold foreground index 1 becomes 9, while a background keeps 1. Indexes from 16 up
            // bypass the theme.
            if (foreground && bold && i < 8)
                i += 8;
            return theme.ansi[static_cast<size_t>(i)];
        }
        return QColor(xterm256(i));
    }
    case TerminalColor::rgb: return QColor(color.r, color.g, color.b);
    }
    return theme.foreground;
}

} // namespace tarvik

#pragma once

#include <QColor>

#include <array>

namespace tarvik {

// The colours a terminal view paints with.
struct TerminalTheme {
    QColor cursor;
    QColor selection;
    QColor foreground;
    QColor background;
    std::array<QColor, 16> ansi;
};

// The terminal theme of the active application palette, built afresh on
// every read so an open terminal follows a theme change at its next paint.
class QuillfenTerminalTheme {
public:
    static TerminalTheme terminalTheme();
};

// xterm's 256-colour table for 16–255 (6×6×6 cube on 0,95,135,175,215,255
// and a grey ramp 8+10n); 0–15 come from the theme.
QRgb xterm256(int index);

} // namespace tarvik

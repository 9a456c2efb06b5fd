#pragma once

#include "core/theme/quillfen_terminal_theme.h"
#include "features/terminal/domain/terminal_emulator.h"

#include <QColor>

namespace tarvik {

// A cell colour in a terminal theme; bold text in one of the eight normal
// colours is drawn in its bright variant.
QColor resolveTerminalColor(const TerminalColor& color, bool foreground, bool bold, const TerminalTheme& theme);

} // namespace tarvik

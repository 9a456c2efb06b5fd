#pragma once

#include "core/preferences/app_theme_choice.h"

#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace tarvik {

// The colours of one theme: 17 roles, a three-stop gradient and the 16 ANSI
// terminal colours (index 0 black … 15 bright white).
struct AppPalette {
    QColor bg, bgAlt, surface, surfaceElevated, surfaceHover, border, borderStrong;
    QColor text, textMuted, textFaint, accent, accentDim, accent2, success, warning, danger;
    std::array<QColor, 3> gradient;
    std::array<QColor, 16> ansi;

    static const AppPalette& classic();
    static const AppPalette& crtAmber();
    static const AppPalette& crtGreen();
    static const AppPalette& forChoice(AppThemeChoice choice);
};

// Process-wide holder of the active palette (classic until told otherwise).
// Screens name colours only through these role accessors.
class AppColors {
public:
    static void activate(AppThemeChoice choice);
    static AppThemeChoice activeChoice();
    static const AppPalette& palette();

    static QColor bg() { return palette().bg; }
    static QColor bgAlt() { return palette().bgAlt; }
    static QColor surface() { return palette().surface; }
    static QColor surfaceElevated() { return palette().surfaceElevated; }
    static QColor surfaceHover() { return palette().surfaceHover; }
    static QColor border() { return palette().border; }
    static QColor borderStrong() { return palette().borderStrong; }
    static QColor text() { return palette().text; }
    static QColor textMuted() { return palette().textMuted; }
    static QColor textFaint() { return palette().textFaint; }
    static QColor accent() { return palette().accent; }
    static QColor accentDim() { return palette().accentDim; }
    static QColor accent2() { return palette().accent2; }
    static QColor success() { return palette().success; }
    static QColor warning() { return palette().warning; }
    static QColor danger() { return palette().danger; }
    static std::array<QColor, 3> gradient() { return palette().gradient; }
    static QColor ansi(int index) { return palette().ansi.at(static_cast<size_t>(index)); }
    static QColor ansiBlack() { return ansi(0); }
    static QColor ansiRed() { return ansi(1); }
    static QColor ansiGreen() { return ansi(2); }
    static QColor ansiYellow() { return ansi(3); }
    static QColor ansiBlue() { return ansi(4); }
    static QColor ansiMagenta() { return ansi(5); }
    static QColor ansiCyan() { return ansi(6); }
    static QColor ansiWhite() { return ansi(7); }
    static QColor ansiBrightBlack() { return ansi(8); }
    static QColor ansiBrightRed() { return ansi(9); }
    static QColor ansiBrightGreen() { return ansi(10); }
    static QColor ansiBrightYellow() { return ansi(11); }
    static QColor ansiBrightBlue() { return ansi(12); }
    static QColor ansiBrightMagenta() { return ansi(13); }
    static QColor ansiBrightCyan() { return ansi(14); }
    static QColor ansiBrightWhite() { return ansi(15); }

    // Of the active palette's `text` and `bg`, the one that reads best on
    // `background` (text on a coloured fill such as a danger snack bar).
    static QColor readableOn(const QColor& background);
};

// `color` with its alpha replaced.
QColor withAlpha(QColor color, int alpha);

// WCAG 2 contrast ratio of two colours (1 to 21). A translucent `foreground`
// is first laid over `background`.
double contrastRatio(const QColor& foreground, const QColor& background);

} // namespace tarvik

#pragma once

#include <QFont>
#include <QSizeF>
#include <QStringList>

namespace tarvik {

// The terminal text style: family "monospace" then the fallback list, the
// given size in logical pixels, line height 1.2 × the size.
QStringList terminalFontFamilies();
// The family "monospace" stands for resolves to: the system's fixed font,
// else the first listed fixed-pitch face installed, checked to have one
// advance for letters, digits and symbols. Needs a QGuiApplication.
QString terminalPrimaryFamily();
bool isUsableTerminalFace(const QString& family);
// The resolved face first, then the listed faces that are installed as
// fallbacks for glyphs it lacks.
QFont terminalFont(double fontSize);
constexpr double terminalLineHeight = 1.2;

// One character cell: the advance of "mmmmmmmmmm" / 10 by the line height,
// both scaled by the text scaler.
QSizeF measureCellSize(double fontSize, double textScaler = 1.0);

// The pc43 font size: 14 scaled so 80 × 60 cells fit, clamped to 6..32.
double computePc43FontSize(double textScaler, double availableHeight, double availableWidth);
// The same rule for a given base cell (measured at 14).
double pc43FontSizeForCell(QSizeF baseCell, double availableHeight, double availableWidth);

// The zoomed font size in auto mode: fontSize × 1.45, at most 32.
double zoomedFontSize(double fontSize);

} // namespace tarvik

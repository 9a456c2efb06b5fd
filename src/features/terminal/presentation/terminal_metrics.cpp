#include "features/terminal/presentation/terminal_metrics.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace tarvik {

QStringList terminalFontFamilies()
{
    return {QStringLiteral("monospace"),
            QStringLiteral("Menlo"),
            QStringLiteral("Monaco"),
            QStringLiteral("Consolas"),
            QStringLiteral("Liberation Mono"),
            QStringLiteral("Courier New"),
            QStringLiteral("Noto Sans Mono CJK SC"),
            QStringLiteral("Noto Sans Mono CJK TC"),
            QStringLiteral("Noto Sans Mono CJK KR"),
            QStringLiteral("Noto Sans Mono CJK JP"),
            QStringLiteral("Noto Sans Mono CJK HK"),
            QStringLiteral("Noto Color Emoji"),
            QStringLiteral("Noto Sans Symbols"),
            QStringLiteral("monospace"),
            QStringLiteral("sans-serif")};
}

QFont terminalFont(double fontSize)
{
    QFont f;
    f.setFamilies(terminalFontFamilies());
    f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    f.setFixedPitch(true);
    f.setKerning(false);
    // Fractional pixel sizes (a zoomed 20.3) go through points: setPixelSize
    // takes whole pixels only.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    f.setPointSizeF(fontSize * 72.0 / dpi);
    return f;
}

QSizeF measureCellSize(double fontSize, double textScaler)
{
    const QFontMetricsF fm(terminalFont(fontSize * textScaler));
    return QSizeF(fm.horizontalAdvance(QStringLiteral("mmmmmmmmmm")) / 10.0,
                  fontSize * textScaler * terminalLineHeight);
}

double pc43FontSizeForCell(QSizeF base, double availableHeight, double availableWidth)
{
    const double scaleW = availableWidth / (80.0 * base.width());
    const double scaleH = availableHeight / (60.0 * base.height());
    return std::clamp(14.0 * std::min(scaleW, scaleH), 6.0, 32.0);
}

double computePc43FontSize(double textScaler, double availableHeight, double availableWidth)
{
    return pc43FontSizeForCell(measureCellSize(14.0, textScaler), availableHeight, availableWidth);
}

double zoomedFontSize(double fontSize)
{
    return std::min(fontSize * 1.45, 32.0);
}

PtySize ptySizeFor(int columns, int rows, int minCols, int minRows)
{
    return {std::max(columns, minCols), std::max(rows, minRows)};
}

} // namespace tarvik

#include "features/terminal/presentation/terminal_metrics.h"

#include <QFontDatabase>
#include <QFontInfo>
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

bool isUsableTerminalFace(const QString& family)
{
    if (family.isEmpty() || !QFontDatabase::hasFamily(family))
        return false;
    QFont f(family);
    f.setPixelSize(14);
    f.setStyleStrategy(QFont::NoFontMerging);
    if (QFontInfo(f).family().compare(family, Qt::CaseInsensitive) != 0)
        return false;
    // One advance for letters, digits and symbols: an emoji or CJK face that
    // happens to hold digits fails here.
    const QFontMetricsF fm(f);
    const double m = fm.horizontalAdvance(QLatin1Char('M'));
    if (m <= 0)
        return false;
    for (QChar c : QStringLiteral("0i*lW_"))
        if (!fm.inFont(c) || fm.horizontalAdvance(c) != m)
            return false;
    return true;
}

QString terminalPrimaryFamily()
{
    // Resolved once: Qt takes family names literally, and "monospace" is a
    // fontconfig alias that is no family in its database. The system's fixed
    // font is what that alias means; the named faces follow.
    static const QString family = [] {
        QStringList candidates{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()};
        for (const QString& name :
             {QStringLiteral("Menlo"), QStringLiteral("Monaco"), QStringLiteral("Consolas"),
              QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")})
            candidates << name;
        for (const QString& name : candidates)
            if (isUsableTerminalFace(name))
                return name;
        // Nothing fixed-pitch installed: every face the database calls fixed.
        const QStringList all = QFontDatabase::families();
        for (const QString& name : all)
            if (QFontDatabase::isFixedPitch(name) && isUsableTerminalFace(name))
                return name;
        return candidates.first();
    }();
    return family;
}

QFont terminalFont(double fontSize)
{
    // The resolved fixed-pitch face first; the listed CJK, emoji and symbol
    // faces only fill in glyphs it lacks.
    QStringList families{terminalPrimaryFamily()};
    for (const QString& name : terminalFontFamilies())
        if (name != QLatin1String("monospace") && !families.contains(name) && QFontDatabase::hasFamily(name))
            families << name;
    QFont f;
    f.setFamilies(families);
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

} // namespace tarvik

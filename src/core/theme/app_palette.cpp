/*
 * Holds the colour tables of the three themes and the choice that is active, and measures contrast
 * between colours. Each table is built on first use and then shared by reference. The AppColors
 * accessors go through palette(), which looks up the table for the stored choice on each call, so
 * a switch is seen by the next read but not by colours copied earlier.
 */
#include "core/theme/app_palette.h"

#include <cmath>
#include <utility>

namespace tarvik {

namespace {
QColor argb(quint32 v)
{
    // fromRgba keeps the top byte as alpha, which accentDim depends on: 0x1FF2A93B has alpha 31 of
    // 255.
    return QColor::fromRgba(v);
}

AppPalette make(std::array<quint32, 17> roles, std::array<quint32, 3> gradient, std::array<quint32, 16> ansi)
{
    AppPalette p;
    // The pointers stand in the same order as the role values, so a role added or moved here must
    // move in every table as well.
    QColor* fields[] = {&p.bg,           &p.bgAlt,   &p.surface,   &p.surfaceElevated, &p.surfaceHover, &p.border,
                        &p.borderStrong, &p.text,    &p.textMuted, &p.textFaint,       &p.accent,       &p.accentDim,
                        &p.accent2,      &p.success, &p.warning,   &p.danger};
    for (size_t i = 0; i < 16; ++i)
        *fields[i] = argb(roles[i]);
    for (size_t i = 0; i < 3; ++i)
        p.gradient[i] = argb(gradient[i]);
    for (size_t i = 0; i < 16; ++i)
        p.ansi[i] = argb(ansi[i]);
    return p;
}

AppThemeChoice g_active = AppThemeChoice::classic;
} // namespace

// Role order: bg, bgAlt, surface, surfaceElevated, surfaceHover, border,
// borderStrong, text, textMuted, textFaint, accent, accentDim, accent2,
// success, warning, danger (16 used; the 17th role is the gradient).
const AppPalette& AppPalette::classic()
{
    static const AppPalette p =
        make({0xFF14150F, 0xFF191B13, 0xFF1D2019, 0xFF22251E, 0xFF282C22, 0xFF2C3026, 0xFF3C4134, 0xFFEAE8DF,
              0xFFABA99D, 0xFF959389, 0xFFF2A93B, 0x1FF2A93B, 0xFFB78FD0, 0xFF85D46B, 0xFFE0B45F, 0xFFD9877A, 0},
             {0xFFF2A93B, 0xFFE0813A, 0xFFB78FD0},
             {0xFF14150F, 0xFFD9877A, 0xFF85D46B, 0xFFE0B45F, 0xFF8FB0E3, 0xFFB78FD0, 0xFF7FD0C9, 0xFFEAE8DF,
              0xFF5C5A50, 0xFFE8A08F, 0xFFA8E493, 0xFFF2C47C, 0xFFAEC6F0, 0xFFC9A6DE, 0xFF9BE0DA, 0xFFFFF8E0});
    return p;
}

const AppPalette& AppPalette::crtAmber()
{
    static const AppPalette p =
        make({0xFF0B0A06, 0xFF100E08, 0xFF14110B, 0xFF18150D, 0xFF1D1911, 0xFF2A2317, 0xFF3E3320, 0xFFFFD9A0,
              0xFFB79160, 0xFF9A7F56, 0xFFFFB000, 0x28FFB000, 0xFFE8C46A, 0xFF9FCF72, 0xFFEFC878, 0xFFE0896B, 0},
             {0xFFFFB000, 0xFFE0803A, 0xFFE8C46A},
             {0xFF0B0A06, 0xFFE0896B, 0xFFA6D16F, 0xFFF2C47C, 0xFFD9A94B, 0xFFE8B27A, 0xFFD2C07A, 0xFFFFDEAE,
              0xFF6B5533, 0xFFF09076, 0xFFC0E27C, 0xFFFFD98A, 0xFFE0C089, 0xFFF0C29A, 0xFFE8D89A, 0xFFFFF3DC});
    return p;
}

const AppPalette& AppPalette::crtGreen()
{
    static const AppPalette p =
        make({0xFF050C06, 0xFF081107, 0xFF0A150B, 0xFF0E1C0F, 0xFF122313, 0xFF1B3420, 0xFF2A4A31, 0xFFB8F2C2,
              0xFF70A97D, 0xFF679370, 0xFF33E06E, 0x2833E06E, 0xFF7FDF9A, 0xFF6DE88A, 0xFFC8E07A, 0xFFE0786B, 0},
             {0xFF33E06E, 0xFF1FA85F, 0xFF7FDF9A},
             {0xFF050C06, 0xFFE0786B, 0xFF4FD97F, 0xFFC8E07A, 0xFF5FA8D8, 0xFFC98FD0, 0xFF6FD8CB, 0xFFB8F2C2,
              0xFF41664A, 0xFFF0907C, 0xFF7BEBA0, 0xFFE2F0A0, 0xFF8AC0EE, 0xFFDCACE2, 0xFF94E8DE, 0xFFE4FFEA});
    return p;
}

const AppPalette& AppPalette::forChoice(AppThemeChoice choice)
{
    switch (choice) {
    case AppThemeChoice::crtAmber: return crtAmber();
    case AppThemeChoice::crtGreen: return crtGreen();
    case AppThemeChoice::classic: break;
    }
    // Reached for classic and also for a value outside the enumerators, so the caller gets a
    // palette in either case.
    return classic();
}

void AppColors::activate(AppThemeChoice choice)
{
    // Only the stored choice changes. The application's palette and style sheet keep the old
    // colours until AppTokens::apply runs after this.
    g_active = choice;
}

AppThemeChoice AppColors::activeChoice()
{
    return g_active;
}

const AppPalette& AppColors::palette()
{
    return AppPalette::forChoice(g_active);
}

namespace {
double relativeLuminance(const QColor& c)
{
    // Undoes the sRGB curve, since luminance adds up only in linear light: a channel of 0.5
    // becomes about 0.214. Near black the curve is a straight line.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

double contrastRatio(const QColor& foreground, const QColor& background)
{
    QColor fg = foreground;
    if (fg.alpha() < 255) {
        const double a = fg.alphaF();
        fg = QColor::fromRgbF(static_cast<float>(fg.redF() * a + background.redF() * (1 - a)),
                              static_cast<float>(fg.greenF() * a + background.greenF() * (1 - a)),
                              static_cast<float>(fg.blueF() * a + background.blueF() * (1 - a)));
    }
    double l1 = relativeLuminance(fg);
    double l2 = relativeLuminance(background);
    // With the lighter one on top the ratio is at least 1 whichever colour is the text: white and
    // black give 1.05 / 0.05 = 21.
    if (l1 < l2)
        std::swap(l1, l2);
    return (l1 + 0.05) / (l2 + 0.05);
}

QColor AppColors::readableOn(const QColor& background)
{
    const QColor light = text();
    const QColor dark = bg();
    // On the classic danger colour, text reaches about 2.2 and bg about 6.7, so bg is returned; a
    // tie goes to text.
    return contrastRatio(light, background) >= contrastRatio(dark, background) ? light : dark;
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

} // namespace tarvik

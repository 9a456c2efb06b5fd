/*
 * Measures the contrast of each theme's colours against fixed minimums, and checks the contrast
 * function itself on pairs with known answers. The data function names one theme per row; the test
 * reads that theme's palette, pairs its text colours with its surfaces and fills, and gathers the
 * pairs that fall short. They are judged once at the end, so a single run names them together. The
 * active theme is shared state: it is switched for the row and set back to classic before the
 * verdict.
 */
#include "core/theme/app_palette.h"

#include <QTest>

using namespace tarvik;

// Every text and control of every theme is readable: 4.5:1 for text on
// each surface it is drawn on, for the dark text on coloured fills (filled
// and danger buttons, coloured snack bars), and 3:1 for focus rings.
class TestAppPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRolePairIsReadable_data()
    {
        // The theme travels as an int and is cast back in the test. A new theme is checked only
        // once it has a row here.
        QTest::addColumn<int>("theme");
        QTest::newRow("classic") << int(AppThemeChoice::classic);
        QTest::newRow("crt amber") << int(AppThemeChoice::crtAmber);
        QTest::newRow("crt green") << int(AppThemeChoice::crtGreen);
    }
    void everyRolePairIsReadable()
    {
        QFETCH(int, theme);
        const AppPalette& p = AppPalette::forChoice(static_cast<AppThemeChoice>(theme));
        // readableOn() takes no palette, so the theme under test is made the active one as well as
        // being read through p.
        AppColors::activate(static_cast<AppThemeChoice>(theme));
        const std::pair<const char*, QColor> surfaces[] = {{"bg", p.bg},
                                                           {"bgAlt", p.bgAlt},
                                                           {"surface", p.surface},
                                                           {"surfaceElevated", p.surfaceElevated},
                                                           {"surfaceHover", p.surfaceHover}};
        const std::pair<const char*, QColor> texts[] = {{"text", p.text},       {"textMuted", p.textMuted},
                                                        {"textFaint", p.textFaint}, {"accent", p.accent},
                                                        {"accent2", p.accent2}, {"success", p.success},
                                                        {"warning", p.warning}, {"danger", p.danger}};
        QStringList failures;
        // Records a shortfall instead of stopping at the first one. The comparison uses the
        // unrounded ratio: 4.496 fails a minimum of 4.5 although the message prints it as 4.50.
        auto need = [&failures](const QString& what, const QColor& fg, const QColor& bg, double minimum) {
            const double ratio = contrastRatio(fg, bg);
            if (ratio < minimum)
                failures << QStringLiteral("%1 %2").arg(what).arg(ratio, 0, 'f', 2);
        };
        for (const auto& [textName, fg] : texts)
            for (const auto& [surfaceName, bg] : surfaces)
                need(QStringLiteral("%1 on %2").arg(textName, surfaceName), fg, bg, 4.5);
        // Filled fills with the dark text on them, and what a coloured bar
        // picks for its text.
        for (const auto& [fillName, fill] : std::initializer_list<std::pair<const char*, QColor>>{
                 {"accent", p.accent}, {"danger", p.danger}, {"warning", p.warning}, {"success", p.success}}) {
            need(QStringLiteral("bg on %1").arg(fillName), p.bg, fill, 4.5);
            need(QStringLiteral("readable on %1").arg(fillName), AppColors::readableOn(fill), fill, 4.5);
        }
        // Text on the selected-segment tint, laid over a surface.
        need(QStringLiteral("text on accentDim"), p.text,
             QColor::fromRgbF(p.accentDim.alphaF() * p.accentDim.redF() + (1 - p.accentDim.alphaF()) * p.surface.redF(),
                              p.accentDim.alphaF() * p.accentDim.greenF()
                                  + (1 - p.accentDim.alphaF()) * p.surface.greenF(),
                              p.accentDim.alphaF() * p.accentDim.blueF()
                                  + (1 - p.accentDim.alphaF()) * p.surface.blueF()),
             4.5);
        // Focus rings.
        for (const auto& [surfaceName, bg] : surfaces)
            need(QStringLiteral("focus ring on %1").arg(surfaceName), p.accent, bg, 3.0);
        // Comes before QVERIFY2, which returns from the function on failure and would leave this
        // row's theme active.
        AppColors::activate(AppThemeChoice::classic);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral(", "))));
    }

    void contrastOfKnownPairs()
    {
        // Black on white is the largest possible ratio, 21:1; scaling by 100 and rounding compares
        // it to two decimals as an integer.
        QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white) * 100), 2100);
        QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
        // By the WCAG formula this grey gives about 4.54:1 on white, just over the limit, while
        // the next lighter one, 0x77, gives about 4.48:1.
        QCOMPARE(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) >= 4.5, true);
    }
};

QTEST_MAIN(TestAppPalette)
#include "test_app_palette.moc"

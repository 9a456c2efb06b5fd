#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace tarvik {

// The application's look, built from the palette active at the time of the
// call: a Qt palette, the base font and a style sheet that styles widgets by
// object name and the "variant"/"role" properties, so screens never name a
// colour outside the palette roles.
struct AppTheme {
    QPalette palette;
    QFont font;
    QString styleSheet;
};

class AppTokens {
public:
    static AppTheme dark();
    // Applies dark() to the whole application (repolishes every widget), and
    // keeps scroll areas out of the Tab chain (they show nothing focused).
    static void apply(QApplication& app);
    // The UI font family list: Roboto, then common sans fallbacks.
    static QStringList fontFamilies();
    static QFont font(int pixelSize, int weight = 400);
    static QFont monospaceFont(int pixelSize);
};

} // namespace tarvik

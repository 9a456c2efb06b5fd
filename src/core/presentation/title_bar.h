#pragma once

#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace tarvik {

// A screen's title bar: title on the left (17, bold), icon actions on the right.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(const QString& title, QWidget* parent = nullptr);
    // Adds a glyph action with a tooltip; the button's objectName is `tooltip`.
    QToolButton* addAction(const QString& glyph, const QString& tooltip);
    void setTitle(const QString& title);
    // A back arrow on the left that asks the navigator to go back.
    void showBackButton();

private:
    QHBoxLayout* m_layout;
    QLabel* m_title;
};

// A flat glyph button in the icon-button colour (textMuted), following theme changes.
QToolButton* makeIconButton(const QString& glyph, const QString& tooltip, int glyphSize = 20,
                            QWidget* parent = nullptr);

} // namespace tarvik

#pragma once

#include "core/theme/material_icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QTimer;

namespace tarvik {

// An indeterminate circular progress indicator in the accent colour. It
// animates only while visible.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int diameter = 36, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer* m_timer;
};

// A push button with a leading glyph whose colour follows a palette role
// (re-rendered when the theme changes). `variant` is the style sheet variant:
// "filled", "danger", "outlined", "text" or empty.
// One line of plain text that ends with an ellipsis when it does not fit
// (the full text is its tooltip).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QString m_full;
};

class GlyphPushButton : public QPushButton {
    Q_OBJECT
public:
    GlyphPushButton(const QString& glyph, const QString& text, const QString& variant, int glyphSize,
                    MaterialIconWidget::ColorFn color, QWidget* parent = nullptr);
    QString glyph() const { return m_glyph; }
    // While busy, a turning progress arc takes the glyph's place inside the
    // button (same size and colour), so the button does not move.
    void setBusy(bool busy);
    bool isBusy() const { return m_busyTimer != nullptr; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    QString m_glyph;
    MaterialIconWidget::ColorFn m_color;
    QTimer* m_busyTimer = nullptr;
    int m_busyAngle = 0;
};

// Labels that show text as it is (never rich text), the app's usual shapes:
// plain; a muted 12 px note that wraps; a small accent section heading. The
// last two are styled by role, so a theme change recolours them.
QLabel* plainLabel(const QString& text, QWidget* parent);
QLabel* noteLabel(const QString& text, QWidget* parent);
QLabel* sectionHeading(const QString& text, QWidget* parent);

// An on/off switch: a rounded track with a thumb, in the accent colour when
// on. Space or a click toggles it; it is a checkable button for everything
// else (toggled signal, accessibility, focus).
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarvik

#pragma once

#include <QWidget>

namespace tarvik {

// A fully rounded pill: fill = colour at alpha 0x1F, 1 px border at 0x80,
// text in the colour at 11 px, weight 700, letter spacing 0.8, inset 8 × 4.
class Badge : public QWidget {
    Q_OBJECT
public:
    using ColorFn = QColor (*)();
    Badge(QString text, ColorFn color, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QColor color() const { return m_color(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont badgeFont() const;
    QString m_text;
    ColorFn m_color;
};

} // namespace tarvik

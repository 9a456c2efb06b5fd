#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

class QPainter;

namespace tarvik {

// Glyphs of the Material Icons font, drawn by ligature name ("dns",
// "auto_awesome", "settings", "article", "terminal", "content_copy", …).
// The font is loaded from the system package on first use.
QFont materialIconFont(qreal pixelSize);
bool materialIconsAvailable();
void paintMaterialIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
// A crisp icon at every device pixel ratio (rendered on demand).
QIcon materialIcon(const QString& name, const QColor& color);

// A fixed-size glyph whose colour may follow a palette role at paint time.
class MaterialIconWidget : public QWidget {
    Q_OBJECT
public:
    using ColorFn = QColor (*)();
    MaterialIconWidget(const QString& name, int size, ColorFn color, QWidget* parent = nullptr);
    void setName(const QString& name);
    void setColorFn(ColorFn color);
    QString name() const { return m_name; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_size;
    ColorFn m_color;
};

} // namespace tarvik

#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tarvik {

// Full-window CRT effect over everything: scanlines every `spacing` pixels
// (black, alpha 0x38), a radial vignette and a left-edge glow in `color`.
// Never takes input. The effect is rendered once per size and colour into a
// cached pixmap; repaints (caused by anything changing underneath) only blit
// the damaged part of it.
class CrtOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CrtOverlay(QColor color, int spacing = 3, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(QColor color);
    int spacing() const { return m_spacing; }

    // Paints the effect for a given size (also used by tests and benchmarks).
    static void paintEffect(QPainter& painter, const QSize& size, const QColor& color, int spacing);
    // y positions of the scanlines for a height.
    static int scanlineCount(int height, int spacing = 3);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    QColor m_color;
    int m_spacing;
    QPixmap m_cache;
};

} // namespace tarvik

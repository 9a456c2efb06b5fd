/*
 * Draws icons as text: the icon's name is painted in the icon font, whose ligatures turn it into a
 * single glyph. Both GlyphEngine, which backs the QIcon, and MaterialIconWidget end in
 * paintMaterialIcon(), which takes its font from materialIconFont() and so triggers the one-time
 * loading in ensureFont().
 */
#include "core/theme/material_icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>

namespace tarvik {

namespace {
const QString kFamily = QStringLiteral("Material Icons");

// The static initialiser runs once per process and its result is kept, failure included, so a font
// installed later is not noticed until a restart.
bool ensureFont()
{
    static const bool loaded = [] {
        if (QFontDatabase::families().contains(kFamily))
            return true;
        for (const char* path :
             {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
              "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf"}) {
            // addApplicationFont() returns -1 for a file it cannot load; the loop then goes on to
            // the next path.
            if (QFile::exists(QString::fromLatin1(path))
                && QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0)
                return true;
        }
        return false;
    }();
    return loaded;
}

class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = m_color;
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.38);
        paintMaterialIcon(*painter, rect, m_name, c);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap has undefined content, so it must be cleared before the glyph is drawn.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new GlyphEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};
} // namespace

bool materialIconsAvailable()
{
    return ensureFont();
}

QFont materialIconFont(qreal pixelSize)
{
    // The result is ignored: without the font, Qt substitutes another family and the name shows as
    // ordinary letters. Callers that need to know ask materialIconsAvailable().
    ensureFont();
    QFont font(kFamily);
    // Qt needs a pixel size above zero, so 0.4, which rounds to 0, becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void paintMaterialIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The shorter side sets the glyph size, so a 24×16 rectangle gets a 16 pixel glyph, centred.
    painter.setFont(materialIconFont(qMin(rect.width(), rect.height())));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

QIcon materialIcon(const QString& name, const QColor& color)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(name, color));
}

MaterialIconWidget::MaterialIconWidget(const QString& name, int size, ColorFn color, QWidget* parent)
    : QWidget(parent),
      m_name(name),
      m_size(size),
      m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MaterialIconWidget::setName(const QString& name)
{
    m_name = name;
    update();
}

void MaterialIconWidget::setColorFn(ColorFn color)
{
    m_color = color;
    update();
}

void MaterialIconWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The colour function is called at each paint without a check, so it must not be null.
    paintMaterialIcon(p, rect(), m_name, m_color());
}

} // namespace tarvik

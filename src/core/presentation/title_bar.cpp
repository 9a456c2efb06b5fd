/*
 * Builds a screen's title row and the flat glyph buttons used in it. Buttons come from
 * makeIconButton, which returns a QToolButton that redraws its own icon when it is toggled or when
 * the style or palette changes. The title takes the spare width, actions are appended to its right
 * and the back arrow goes in before it.
 */
#include "core/presentation/title_bar.h"

#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace tarvik {

namespace {
// Re-creates the glyph icon when the palette changes (style sheet repolish).
class GlyphButton : public QToolButton {
public:
    GlyphButton(QString glyph, QWidget* parent) : QToolButton(parent), m_glyph(std::move(glyph))
    {
        refresh();
        // A toggle that is on shows it in its glyph as well as its fill.
        connect(this, &QToolButton::toggled, this, [this] { refresh(); });
    }

protected:
    void changeEvent(QEvent* e) override
    {
        // Setting a new application style sheet sends StyleChange to the widgets, which is how a
        // theme switch reaches an icon already drawn.
        if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange)
            refresh();
        QToolButton::changeEvent(e);
    }

private:
    // The colour is baked into the icon, and read from the active palette at this moment, so the
    // new theme has to be activated before the event that leads here.
    void refresh() { setIcon(materialIcon(m_glyph, isChecked() ? AppColors::text() : AppColors::textMuted())); }
    QString m_glyph;
};
} // namespace

QToolButton* makeIconButton(const QString& glyph, const QString& tooltip, int glyphSize, QWidget* parent)
{
    auto* b = new GlyphButton(glyph, parent);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setObjectName(tooltip);
    b->setIconSize(QSize(glyphSize, glyphSize));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

TitleBar::TitleBar(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TitleBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(16, 8, 8, 8);
    m_layout->setSpacing(4);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("TitleBarText"));
    m_layout->addWidget(m_title, 1);
    setMinimumHeight(52);
}

void TitleBar::setTitle(const QString& title)
{
    m_title->setText(title);
}

QToolButton* TitleBar::addAction(const QString& glyph, const QString& tooltip)
{
    auto* b = makeIconButton(glyph, tooltip, 20, this);
    m_layout->addWidget(b);
    return b;
}

void TitleBar::showBackButton()
{
    auto* back = makeIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 22, this);
    m_layout->insertWidget(0, back);
    m_layout->setContentsMargins(4, 8, 8, 8);
    // The navigator is looked up at the click, not now, because the bar may be built before its
    // page is placed in one; without a navigator the click does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* nav = Navigator::of(this))
            nav->back();
    });
}

} // namespace tarvik

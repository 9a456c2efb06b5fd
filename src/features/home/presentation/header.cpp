/*
 * Draws the band with the gradient badge, the title and the tagline. The badge paints itself from
 * the palette on each paint event, while the labels and the band's background are left to the
 * style sheet through their object names.
 */
#include "features/home/presentation/header.h"

#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarvik {

GradientBadge::GradientBadge(QWidget* parent) : QWidget(parent)
{
    setFixedSize(28, 28);
}

void GradientBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto g = AppColors::gradient();
    // The gradient runs across the width only, with the three palette colours at the left edge,
    // the middle and the right edge.
    QLinearGradient fill(0, 0, width(), 0);
    fill.setColorAt(0.0, g[0]);
    fill.setColorAt(0.5, g[1]);
    fill.setColorAt(1.0, g[2]);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, fill);
    // Centred: 5 + 18 + 5 fills the 28 pixel side.
    paintMaterialIcon(p, QRectF(5, 5, 18, 18), QStringLiteral("terminal"), AppColors::bg());
}

Header::Header(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Header"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 8);
    row->setSpacing(12);
    row->addWidget(new GradientBadge(this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("TARVIK"), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("HeaderTitle"));
    auto* sub = new QLabel(tagline, this);
    sub->setTextFormat(Qt::PlainText);
    sub->setObjectName(QStringLiteral("HeaderTagline"));
    texts->addWidget(title);
    texts->addWidget(sub);
    row->addLayout(texts);
    row->addStretch(1);
}

} // namespace tarvik

#pragma once

#include <QWidget>

namespace tarvik {

// The band above every destination: gradient badge with a terminal glyph,
// "TARVIK" and the tagline.
class Header : public QWidget {
    Q_OBJECT
public:
    static inline const QString tagline = QStringLiteral("SSH terminal with an AI co-pilot");
    explicit Header(QWidget* parent = nullptr);
};

// 28×28, radius 10, the palette gradient left to right, terminal glyph 18 in bg.
class GradientBadge : public QWidget {
    Q_OBJECT
public:
    explicit GradientBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarvik

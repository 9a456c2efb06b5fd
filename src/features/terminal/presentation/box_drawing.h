#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace tarvik {

// Box-drawing lines (U+2500–U+257F) and block elements (U+2580–U+259F)
// drawn as shapes on whole pixels instead of font glyphs: a glyph is drawn at
// a fractional cell position and never quite reaches the cell's edges, so
// lines and blocks made of several cells show thin seams.
bool isDrawnAsShape(char32_t ch);

// Paints `ch` into `cell` (whole device pixels) in `color`. Lines meet the
// middle of each edge they touch, so neighbouring cells join; blocks fill
// their part of the cell exactly.
void paintShapeCharacter(QPainter& p, char32_t ch, const QRect& cell, const QColor& color);

} // namespace tarvik

#pragma once

#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_colors.h"
#include "features/terminal/presentation/terminal_selection.h"

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QSizeF>

#include <array>
#include <vector>

class QPainter;

namespace tarvik {

// Paints emulator lines on the cell grid: backgrounds in runs of one colour,
// the selection, text as glyph runs of the terminal font's four faces
// (regular, bold, italic, both) placed cell by cell, glyphs the primary face
// lacks through the font's fallback chain, underline and strike-through,
// box-drawing lines and block elements as shapes on whole pixels (they join
// across cells), and the cursor (a block when focused, an outline otherwise).
// Needs a QGuiApplication (fonts).
class TerminalRenderer {
public:
    TerminalRenderer();

    void setFontSize(double fontSize);
    double fontSize() const { return m_fontSize; }
    // One cell; the grid is laid out in whole cells of this size.
    QSizeF cellSize() const { return m_cell; }

    // Paints absolute `line` of the emulator's active buffer as visible row
    // `row` (y = row × cell height). `focused` false draws an outline cursor.
    void paintRow(QPainter& p, const TerminalEmulator& emulator, int line, int row, const TerminalTheme& theme,
                  bool focused, const TerminalSelection& selection);

private:
    quint32 glyphFor(int variant, char32_t ch);
    // A character (with its combining mark) from the fallback chain, shaped
    // once: its glyph runs with the baseline at y = 0.
    const QList<QGlyphRun>& fallbackRuns(int variant, char32_t ch, char32_t combining);

    double m_fontSize = 14.0;
    QFont m_fonts[4];
    QRawFont m_raw[4];
    // Glyph index + 1 per face (0: not in the face); ASCII in a table.
    std::array<std::array<quint32, 128>, 4> m_asciiGlyphs{};
    QHash<quint64, quint32> m_glyphCache;
    struct FallbackKey {
        int variant;
        char32_t ch;
        char32_t combining;
        bool operator==(const FallbackKey&) const = default;
    };
    friend size_t qHash(const FallbackKey& k, size_t seed)
    {
        return qHashMulti(seed, k.variant, k.ch, k.combining);
    }
    QHash<FallbackKey, QList<QGlyphRun>> m_fallbackCache;
    QSizeF m_cell;
    double m_ascent = 0;
    // Reused for every painted row (a paint is on the hot path).
    TerminalLine m_lineBuf;
    struct ResolvedColors {
        QColor fg, bg;
    };
    std::vector<ResolvedColors> m_colorBuf;
};

} // namespace tarvik

/*
 * Turns lines of terminal cells into QPainter calls. setFontSize prepares what depends on the font
 * (four faces, an ASCII glyph table, cell size, baseline) and empties both glyph caches. paintRow
 * then reads one emulator line into a reused buffer, resolves its colours, and paints in layers
 * from background to cursor. It asks glyphFor for the quick path and fallbackRuns for characters
 * that path cannot draw.
 */
#include "features/terminal/presentation/terminal_renderer.h"

#include "features/terminal/presentation/box_drawing.h"
#include "features/terminal/presentation/terminal_metrics.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tarvik {

namespace {
// Distinct fallback characters kept shaped; hostile output cannot grow it
// without bound (the cache starts over).
constexpr qsizetype kMaxFallbackEntries = 4096;

// Face index: bit 0 is bold, bit 1 italic, so bold italic is 3. setFontSize decodes the loop index
// with the same bits, and the two must agree.
int variantOf(uint8_t flags)
{
    return ((flags & TerminalCell::bold) ? 1 : 0) | ((flags & TerminalCell::italic) ? 2 : 0);
}
} // namespace

TerminalRenderer::TerminalRenderer()
{
    // Runs the full setup at once, so cellSize() has a value before an owner picks a size.
    setFontSize(14.0);
}

void TerminalRenderer::setFontSize(double fontSize)
{
    m_fontSize = fontSize;
    for (int v = 0; v < 4; ++v) {
        QFont f = terminalFont(fontSize);
        f.setBold(v & 1);
        f.setItalic(v & 2);
        m_fonts[v] = f;
        m_raw[v] = QRawFont::fromFont(f);
        auto& table = m_asciiGlyphs[static_cast<size_t>(v)];
        // Zero means "not in this face", so entries left from the previous font must go before the
        // new ones are filled in.
        table.fill(0);
        // An invalid raw face leaves its table at zero, which sends its characters to
        // fallbackRuns.
        if (m_raw[v].isValid())
            for (char32_t c = 0x20; c < 0x7F; ++c)
                if (m_raw[v].supportsCharacter(static_cast<uint>(c))) {
                    const auto idx = m_raw[v].glyphIndexesForString(QString(QChar(static_cast<char16_t>(c))));
                    // Stored one higher than the real index to keep 0 free as the missing mark:
                    // glyph 36 is kept as 37, and paintRow subtracts the 1 again.
                    table[c] = idx.isEmpty() ? 0 : idx.first() + 1;
                }
    }
    // Cached entries hold glyphs of the old faces and size, and their keys do not include the
    // size, so they cannot outlive a font change.
    m_glyphCache.clear();
    m_fallbackCache.clear();
    m_cell = measureCellSize(fontSize);
    // The baseline's distance from the top of a row: with a cell 20 high, ascent 12 and descent 4,
    // it is (20 - 16) / 2 + 12 = 14.
    const QFontMetricsF fm(m_fonts[0]);
    // Glyphs sit centred in the taller line box.
    m_ascent = (m_cell.height() - (fm.ascent() + fm.descent())) / 2.0 + fm.ascent();
}

quint32 TerminalRenderer::glyphFor(int variant, char32_t ch)
{
    // Control characters were never entered in the table, so they return 0 here.
    if (ch < 128)
        return m_asciiGlyphs[static_cast<size_t>(variant)][ch];
    // The face goes in the upper 32 bits and the character in the lower 32, so two pairs cannot
    // share a key.
    const quint64 key = (quint64(variant) << 32) | ch;
    auto it = m_glyphCache.constFind(key);
    if (it != m_glyphCache.constEnd())
        return *it;
    quint32 value = 0;
    const QRawFont& raw = m_raw[variant];
    if (raw.isValid() && raw.supportsCharacter(static_cast<uint>(ch))) {
        const auto idx = raw.glyphIndexesForString(QString::fromUcs4(&ch, 1));
        // One cell takes one glyph here; another count leaves 0 and the character goes to the
        // fallback chain.
        if (idx.size() == 1)
            value = idx.first() + 1;
    }
    // Misses are stored too, so a character the face lacks is looked up in the font once.
    m_glyphCache.insert(key, value);
    return value;
}

// Returns a reference into the cache, which a later call may invalidate by inserting or clearing.
// Use it before asking for another character.
const QList<QGlyphRun>& TerminalRenderer::fallbackRuns(int variant, char32_t ch, char32_t combining)
{
    const FallbackKey key{variant, ch, combining};
    auto it = m_fallbackCache.constFind(key);
    if (it != m_fallbackCache.constEnd())
        return *it;
    // Cleared before the insertion below, so the returned entry survives.
    if (m_fallbackCache.size() >= kMaxFallbackEntries)
        m_fallbackCache.clear();
    // Shaped as drawing the text would shape it (the font's fallback chain
    // included), once per character.
    const char32_t chars[2] = {ch, combining};
    // A combining value of 0 means there is no mark, and one code point is shaped instead of two.
    QTextLayout layout(QString::fromUcs4(chars, combining ? 2 : 1), m_fonts[variant]);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    QList<QGlyphRun> runs = layout.glyphRuns();
    // The layout measures y from the top of its line. Taking off the ascent moves the baseline to
    // 0 (y 12 with ascent 12 becomes 0), so the caller can draw the runs at its own baseline.
    const double ascent = textLine.isValid() ? textLine.ascent() : 0.0;
    for (QGlyphRun& run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& pos : positions)
            pos.ry() -= ascent;
        run.setPositions(positions);
    }
    return *m_fallbackCache.insert(key, runs);
}

// The order of the passes matters: each paints over the one before, so the selection tint must
// follow the backgrounds and precede the text.
void TerminalRenderer::paintRow(QPainter& p, const TerminalEmulator& emulator, int line, int row,
                                const TerminalTheme& theme, bool focused, const TerminalSelection& selection)
{
    emulator.readLine(line, m_lineBuf);
    const int cols = static_cast<int>(m_lineBuf.size());
    const double cw = m_cell.width();
    const double y = row * m_cell.height();
    const double baseline = y + m_ascent;
    const bool screenReverse = emulator.reverseScreen();
    const int cursorLine = emulator.scrollbackSize() + emulator.cursorRow();
    // The cursor row counts from the top of the screen, so the scrollback size is added to compare
    // it with an absolute line. -1 matches no column.
    const int cursorCol = line == cursorLine && emulator.cursorVisible() ? emulator.cursorColumn() : -1;
    // Rounded cell edges, shared by neighbours: at a width of 8.4, columns 1, 2 and 3 start at 8,
    // 17 and 25, leaving no gap or overlap between fills.
    auto xOf = [cw](int col) { return std::round(col * cw); };
    // Whole-pixel row edges: shapes drawn in neighbouring rows meet.
    const int rowTop = static_cast<int>(std::lround(y));
    const int rowBottom = static_cast<int>(std::lround(y + m_cell.height()));

    std::vector<ResolvedColors>& colors = m_colorBuf;
    colors.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        const TerminalCell& cell = m_lineBuf[static_cast<size_t>(c)];
        const bool bold = cell.flags & TerminalCell::bold;
        QColor fg = resolveTerminalColor(cell.fg, true, bold, theme);
        QColor bg = resolveTerminalColor(cell.bg, false, false, theme);
        // A reversed cell on a reversed screen is swapped twice, which means not at all.
        if (bool(cell.flags & TerminalCell::reverse) != screenReverse)
            std::swap(fg, bg);
        // The focused cursor is no separate shape: it replaces the cell's colours, after the
        // reverse swap, and the later passes paint the block and its character.
        if (c == cursorCol && focused) {
            bg = theme.cursor;
            fg = theme.background;
        }
        colors[static_cast<size_t>(c)] = {fg, bg};
    }

    // Backgrounds in runs of one colour.
    const QColor base = screenReverse ? theme.foreground : theme.background;
    // Runs in the base colour are skipped because the caller has already filled the area with it.
    for (int c = 0; c < cols;) {
        int e = c + 1;
        while (e < cols && colors[static_cast<size_t>(e)].bg == colors[static_cast<size_t>(c)].bg)
            ++e;
        if (colors[static_cast<size_t>(c)].bg != base)
            p.fillRect(QRectF(xOf(c), y, xOf(e) - xOf(c), m_cell.height()), colors[static_cast<size_t>(c)].bg);
        c = e;
    }
    if (selection.isActive()) {
        // Clearly visible on every theme: the accent at 40 %, whatever the
        // theme's own faint selection tint.
        QColor selectionFill = theme.cursor;
        selectionFill.setAlpha(102);
        for (int c = 0; c < cols;) {
            if (!selection.contains(line, c)) {
                ++c;
                continue;
            }
            int e = c + 1;
            while (e < cols && selection.contains(line, e))
                ++e;
            p.fillRect(QRectF(xOf(c), y, xOf(e) - xOf(c), m_cell.height()), selectionFill);
            c = e;
        }
    }

    // Text: glyph runs of one colour and face placed on the cell grid; cells
    // the primary face cannot draw go through the font's fallback chain.
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (int c = 0; c < cols;) {
        const TerminalCell& cell = m_lineBuf[static_cast<size_t>(c)];
        if (cell.ch == 0 || cell.ch == U' ' || cell.width == 0) {
            ++c;
            continue;
        }
        if (isDrawnAsShape(cell.ch)) {
            const int x0 = static_cast<int>(xOf(c));
            paintShapeCharacter(p, cell.ch, QRect(x0, rowTop, static_cast<int>(xOf(c + 1)) - x0, rowBottom - rowTop),
                                colors[static_cast<size_t>(c)].fg);
            ++c;
            continue;
        }
        // The first cell fixes face and colour for the run; the scan below ends at the first cell
        // that cannot share them.
        const int v = variantOf(cell.flags);
        const QColor fg = colors[static_cast<size_t>(c)].fg;
        glyphs.clear();
        positions.clear();
        int e = c;
        while (e < cols) {
            const TerminalCell& x = m_lineBuf[static_cast<size_t>(e)];
            // Blanks add no glyph but do not break a run if the next cell has the same colour, so
            // "ab cd" can go out in one call.
            if (x.width == 0 || x.ch == 0 || x.ch == U' ') {
                ++e;
                if (e < cols && colors[static_cast<size_t>(e)].fg == fg)
                    continue;
                break;
            }
            if (variantOf(x.flags) != v || colors[static_cast<size_t>(e)].fg != fg || x.combining ||
                isDrawnAsShape(x.ch))
                break;
            const quint32 g = glyphFor(v, x.ch);
            if (g == 0)
                break;
            glyphs << (g - 1);
            // Each glyph is placed from its column number, so differences between the font's
            // advance and the cell width do not add up along the row.
            positions << QPointF(e * cw, baseline);
            ++e;
        }
        if (!glyphs.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(m_raw[v]);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            p.setPen(fg);
            p.drawGlyphRun(QPointF(0, 0), run);
        }
        // No progress means the very first cell was refused. It is drawn alone, and stepping one
        // cell on keeps the outer loop from hanging.
        if (e == c) {
            // Not in the primary face, or with a combining mark.
            p.setPen(fg);
            for (const QGlyphRun& run : fallbackRuns(v, cell.ch, cell.combining))
                p.drawGlyphRun(QPointF(c * cw, baseline), run);
            e = c + 1;
        }
        c = e;
    }

    // Underline and strike-through.
    for (int c = 0; c < cols; ++c) {
        const TerminalCell& cell = m_lineBuf[static_cast<size_t>(c)];
        if (!(cell.flags & (TerminalCell::underline | TerminalCell::strike)))
            continue;
        p.setPen(QPen(colors[static_cast<size_t>(c)].fg, 1));
        if (cell.flags & TerminalCell::underline)
            p.drawLine(QPointF(xOf(c), baseline + 2), QPointF(xOf(c + 1), baseline + 2));
        if (cell.flags & TerminalCell::strike)
            p.drawLine(QPointF(xOf(c), y + m_cell.height() / 2), QPointF(xOf(c + 1), y + m_cell.height() / 2));
    }

    if (cursorCol >= 0 && !focused) {
        p.setPen(QPen(theme.cursor, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the one-pixel pen inside the cell: edges at 8 and 17 give a
        // rectangle from 8.5 to 16.5.
        p.drawRect(QRectF(xOf(cursorCol) + 0.5, y + 0.5, xOf(cursorCol + 1) - xOf(cursorCol) - 1, m_cell.height() - 1));
    }
}

} // namespace tarvik

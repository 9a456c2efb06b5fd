#pragma once

#include "features/terminal/domain/terminal_cell.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include <QtGlobal>

namespace tarvik {

// A rectangle of cells, end exclusive.
struct ScreenRect {
    int startRow = 0;
    int endRow = 0;
    int startCol = 0;
    int endCol = 0;
};

// Where one reader of a screen is: what it has seen of the changes.
struct DamageCursor {
    quint64 tick = 0;
    quint64 scrolled = 0;
};

// The cells of a terminal: the main and the alternate screen, and the main
// screen's scrollback. It is written by the terminal state machine (glyphs,
// scrolls, erases, the pen) and read by whoever shows it, in the cells the
// view paints; nothing is converted between the two.
//
// Rows are kept as separate lines, so a scroll of whole rows moves lines, not
// cells, and a line leaving the top of the main screen goes into the
// scrollback as it is. Changes are recorded per row (`takeDamagedRows`).
//
// The second column of a wide character is stored as a continuation marker;
// reading turns it into the wide cell (width 2) and its placeholder (width
// 0, no character). A placeholder left without its wide character (after a
// delete or an erase of one half) reads as an empty cell.
class TerminalScreen {
public:
    TerminalScreen(int rows, int cols, int scrollbackLimit);

    int rows() const { return m_rows; }
    int columns() const { return m_cols; }

    // The pen: what new glyphs carry (character fields unused) and whose
    // colours erased cells take.
    TerminalCell& pen() { return m_pen; }

    // Writing, in the terms of the state machine.
    void putGlyph(int row, int col, const uint32_t* chars, int width, bool protectedCell);
    // `count` one-column characters without marks from (row, col) on; those
    // past the row's end are dropped.
    void putRun(int row, int col, const uint32_t* chars, int count, bool protectedCell);
    // Moves the cells of `rect` up by `downward` rows (down when negative) and
    // left by `rightward` columns; what is uncovered is erased. Rows that
    // leave the top of the main screen by a full-width scroll from its first
    // row go to the scrollback.
    void scrollRect(ScreenRect rect, int downward, int rightward);
    // Erased cells keep only the pen's colours; a selective erase spares
    // protected cells.
    void erase(ScreenRect rect, bool selective);
    // Marks whether `row` continues the row above (TerminalCell::wrapped on
    // its first cell); the mark moves with the row into the scrollback, and
    // a change of width drops every mark (rows are not reflowed).
    void setWrapped(int row, bool wrapped);
    void setAlternate(bool on);
    bool isAlternate() const { return m_active == &m_alternate; }
    // New size; `cursorRow`/`cursorCol` is the active screen's cursor, moved
    // with the content. Shrinking pushes the main screen's top lines into the
    // scrollback, growing brings them back.
    void resize(int rows, int cols, int& cursorRow, int& cursorCol);
    void clearScrollback();
    // The oldest lines beyond a smaller limit go at once.
    void setScrollbackLimit(int lines);

    // Reading. Absolute lines count from the oldest kept scrollback line of
    // the active screen (the alternate screen has none).
    int scrollbackSize() const;
    // Fills `out` with exactly columns() cells.
    void readLine(int absoluteLine, TerminalLine& out) const;

    // Each reader of the screen (a view, a preview) keeps its own cursor:
    // rows changed and lines pushed into the scrollback since that reader
    // last asked, whatever other readers asked meanwhile.
    std::vector<bool> damagedSince(DamageCursor& cursor);
    int scrolledSince(DamageCursor& cursor);
    // The same for one built-in reader (tests and tools).
    std::vector<bool> takeDamagedRows() { return damagedSince(m_ownCursor); }
    int takeScrolledLines() { return scrolledSince(m_ownCursor); }
    void damageRow(int row);
    void damageAll();

    // Marks the second column of a wide character in storage.
    static constexpr char32_t kContinuation = 0xFFFFFFFFu;

private:
    using Rows = std::vector<TerminalLine>;
    // A screen's lines as a ring: a scroll of the whole screen only moves
    // where the top is.
    struct Buffer {
        Rows rows;
        int top = 0;
        TerminalLine& at(int row)
        {
            int i = top + row;
            if (i >= static_cast<int>(rows.size()))
                i -= static_cast<int>(rows.size());
            return rows[static_cast<size_t>(i)];
        }
        const TerminalLine& at(int row) const { return const_cast<Buffer*>(this)->at(row); }
        // The top line first again.
        void straighten();
    };
    TerminalCell clearCell() const;
    TerminalCell erasedCell() const;
    void pushToScrollback(TerminalLine& row);
    TerminalLine takeSpareLine();
    void resizeBuffer(Buffer& buffer, bool primary, int newRows, int newCols, int* cursorRow, int* cursorCol);
    TerminalLine& line(int row) { return m_active->at(row); }

    int m_rows;
    int m_cols;
    int m_scrollbackLimit;
    TerminalCell m_pen;
    Buffer m_primary;
    Buffer m_alternate;
    Buffer* m_active = &m_primary;
    std::deque<TerminalLine> m_scrollback;
    // Storage of a line that left the screen, for the next line that comes in.
    TerminalLine m_spare;
    // The tick each row last changed at. A reader's cursor holds the tick it
    // last read at; reading moves the tick on, so a later change is newer
    // than every read before it.
    std::vector<quint64> m_rowTick;
    quint64 m_tick = 1;
    quint64 m_scrolledTotal = 0;
    DamageCursor m_ownCursor;
};

// Every printed character comes through here: kept inline.
inline void TerminalScreen::putGlyph(int row, int col, const uint32_t* chars, int width, bool protectedCell)
{
    if (row < 0 || row >= m_rows || col < 0 || col >= m_cols)
        return;
    TerminalLine& l = line(row);
    TerminalCell& c = l[static_cast<size_t>(col)];
    c = m_pen;
    c.ch = chars[0];
    c.combining = chars[0] ? chars[1] : 0;
    c.width = 1;
    if (protectedCell)
        c.flags |= TerminalCell::protectedCell;
    // Only the columns that exist are marked (a one-column screen, a glyph
    // wider than what is left of the row).
    const int end = col + width < m_cols ? col + width : m_cols;
    for (int k = col + 1; k < end; ++k)
        l[static_cast<size_t>(k)].ch = kContinuation;
    m_rowTick[static_cast<size_t>(row)] = m_tick;
}

inline void TerminalScreen::putRun(int row, int col, const uint32_t* chars, int count, bool protectedCell)
{
    if (row < 0 || row >= m_rows || col < 0 || col >= m_cols)
        return;
    if (count > m_cols - col)
        count = m_cols - col;
    TerminalCell cell = m_pen;
    cell.combining = 0;
    cell.width = 1;
    if (protectedCell)
        cell.flags |= TerminalCell::protectedCell;
    TerminalCell* out = line(row).data() + col;
    for (int k = 0; k < count; ++k) {
        cell.ch = chars[k];
        out[k] = cell;
    }
    m_rowTick[static_cast<size_t>(row)] = m_tick;
}

} // namespace tarvik

/*
 * Keeps a terminal's character cells in two grids, primary and alternate, plus a scrollback that
 * only the primary grid feeds. Screen rows are found through a ring offset, so scrolling the whole
 * screen turns the ring instead of moving cells. Rows that scroll off the top are trimmed and
 * pushed to the scrollback, and a taller resize draws them back. Scrolls, erases, resizes and
 * buffer switches stamp the touched rows with the current tick, which a reader compares with its
 * own cursor to learn what to repaint.
 */
#include "features/terminal/domain/terminal_screen.h"

#include <algorithm>
#include <limits>
#include <cstdlib>

namespace tarvik {

namespace {
// A cell that shows nothing: no character, default background, no reverse,
// underline or strike-through. Such cells at the end of a scrollback line
// are not kept.
bool isBlank(const TerminalCell& c)
{
    return (c.ch == 0 || c.ch == U' ') && c.bg.kind == TerminalColor::defaultColor &&
           !(c.flags & (TerminalCell::reverse | TerminalCell::underline | TerminalCell::strike));
}

// A plain written space counts as blank here, so trailing spaces are trimmed from scrollback
// lines, while a space on a coloured background is kept.
int usedLength(const TerminalLine& line)
{
    auto used = line.size();
    while (used > 0 && isBlank(line[used - 1]))
        --used;
    return static_cast<int>(used);
}

// Cells up to the last one that holds something (a character or a marker).
int occupiedLength(const TerminalLine& line)
{
    // Unlike usedLength, a written space counts and the background does not: a row merely erased
    // in a colour has length 0, and resizeBuffer treats it as blank.
    auto n = line.size();
    while (n > 0 && line[n - 1].ch == 0)
        --n;
    return static_cast<int>(n);
}

bool isContinuation(const TerminalLine& line, size_t col)
{
    return col < line.size() && line[col].ch == TerminalScreen::kContinuation;
}
} // namespace

TerminalScreen::TerminalScreen(int rows, int cols, int scrollbackLimit)
    : m_rows(std::max(1, rows)),
      m_cols(std::max(1, cols)),
      m_scrollbackLimit(std::max(0, scrollbackLimit))
{
    // Both sizes are already clamped to at least 1, so the modulo by m_rows in scrollRect cannot
    // divide by zero.
    m_primary.rows.assign(static_cast<size_t>(m_rows), TerminalLine(static_cast<size_t>(m_cols), clearCell()));
    m_alternate = m_primary;
    m_rowTick.assign(static_cast<size_t>(m_rows), m_tick);
}

// Turns the storage so that screen row 0 is rows[0] again. Code that indexes or rotates `rows`
// directly has to call this first, because with top at 3 the first screen row sits in rows[3].
void TerminalScreen::Buffer::straighten()
{
    if (top != 0)
        std::rotate(rows.begin(), rows.begin() + top, rows.end());
    top = 0;
}

// Takes over the pen's attributes as well as its colours, but never the protected mark, which
// would make a selective erase skip the cell.
TerminalCell TerminalScreen::clearCell() const
{
    TerminalCell c = m_pen;
    c.ch = 0;
    c.combining = 0;
    c.width = 1;
    c.flags &= static_cast<uint8_t>(~TerminalCell::protectedCell);
    return c;
}

// Takes only the two colours from the pen, so an erased area shows no underline or reverse even
// when the pen has them on.
TerminalCell TerminalScreen::erasedCell() const
{
    TerminalCell c;
    c.fg = m_pen.fg;
    c.bg = m_pen.bg;
    return c;
}

// Returns a line of m_cols cells, reusing the spare storage when it is large enough. Reused
// storage can still hold old cells, so the caller must overwrite them before the line is shown.
TerminalLine TerminalScreen::takeSpareLine()
{
    TerminalLine out;
    if (m_spare.capacity() >= static_cast<size_t>(m_cols))
        out.swap(m_spare);
    out.resize(static_cast<size_t>(m_cols));
    return out;
}

// May swap the row's storage away and leave stale cells in it, so callers must erase or discard
// the row afterwards: scrollRect erases it, resizeBuffer drops it. With a limit of 0 nothing is
// stored and the scrolled total does not advance.
void TerminalScreen::pushToScrollback(TerminalLine& row)
{
    if (m_scrollbackLimit == 0)
        return;
    // The oldest line's storage is the spare for the row that replaces this one.
    if (m_scrollback.size() >= static_cast<size_t>(m_scrollbackLimit)) {
        if (m_scrollback.front().capacity() >= static_cast<size_t>(m_cols))
            m_spare.swap(m_scrollback.front());
        m_scrollback.pop_front();
    }
    const auto used = static_cast<size_t>(usedLength(row));
    // Shrinking a vector keeps its capacity, so this test bounds the waste. For a row with
    // capacity 80, 40 used cells hand the storage over, while 39 are copied into a smaller line.
    if (used * 2 >= row.capacity()) {
        // Mostly used: the row's own storage becomes the scrollback line.
        TerminalLine kept = takeSpareLine();
        kept.swap(row);
        kept.resize(used);
        m_scrollback.push_back(std::move(kept));
    } else {
        // Mostly blank: keep only the used part, the row's storage stays.
        m_scrollback.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used));
    }
    ++m_scrolledTotal;
}

// Positive `downward` moves the content up and positive `rightward` moves it left, as if a window
// moved over the text. The steps are: stamp the rows, save lines leaving the top, move the rest,
// then erase the cells left vacant.
void TerminalScreen::scrollRect(ScreenRect rect, int downward, int rightward)
{
    rect.startRow = std::max(0, rect.startRow);
    rect.endRow = std::min(m_rows, rect.endRow);
    rect.startCol = std::max(0, rect.startCol);
    rect.endCol = std::min(m_cols, rect.endCol);
    if (rect.startRow >= rect.endRow || rect.startCol >= rect.endCol)
        return;
    for (int r = rect.startRow; r < rect.endRow; ++r)
        m_rowTick[static_cast<size_t>(r)] = m_tick;
    if (std::abs(downward) >= rect.endRow - rect.startRow || std::abs(rightward) >= rect.endCol - rect.startCol) {
        // Scrolled further than the area is large: all of it goes.
        erase(rect, false);
        return;
    }

    ScreenRect dest = rect;
    ScreenRect src = rect;
    // Both rectangles get the same size, offset by the scroll. For rows 0 to 24 and `downward` 1,
    // src is rows 1 to 24 and dest is rows 0 to 23, ends exclusive.
    if (rightward >= 0) {
        dest.endCol = rect.endCol - rightward;
        src.startCol = rect.startCol + rightward;
    } else {
        dest.startCol = rect.startCol - rightward;
        src.endCol = rect.endCol + rightward;
    }
    if (downward >= 0) {
        dest.endRow = rect.endRow - downward;
        src.startRow = rect.startRow + downward;
    } else {
        dest.startRow = rect.startRow - downward;
        src.endRow = rect.endRow + downward;
    }

    const bool wholeRows = dest.startCol == 0 && src.startCol == 0 && src.endCol - src.startCol == m_cols;
    // Only full-width scrolls that start at row 0 of the primary screen save lines; the region may
    // still end above the last row. This must run before the rows turn, while line(r) still names
    // the departing rows, and it goes top down to keep the scrollback oldest first.
    if (m_active == &m_primary && dest.startRow == 0 && dest.startCol == 0 && dest.endCol == m_cols)
        for (int r = 0; r < src.startRow; ++r)
            pushToScrollback(line(r));

    if (wholeRows && downward != 0 && rect.startRow == 0 && rect.endRow == m_rows) {
        // The whole screen: the ring turns; the lines that come round are
        // erased below.
        m_active->top = (m_active->top + downward + m_rows) % m_rows;
    } else if (wholeRows && downward != 0) {
        // Whole rows of a region: its lines turn round.
        m_active->straighten();
        auto first = m_active->rows.begin() + rect.startRow;
        auto last = m_active->rows.begin() + rect.endRow;
        // For rows 5 to 10 (end exclusive) and `downward` 2, old rows 7 to 9 land on 5 to 7, and
        // old rows 5 and 6 land on 8 and 9, where the final erase clears them.
        if (downward > 0)
            std::rotate(first, first + downward, last);
        else
            std::rotate(first, last + downward, last);
    } else {
        const int width = src.endCol - src.startCol;
        auto moveRow = [&](int row) {
            TerminalLine& to = line(row);
            const TerminalLine& from = line(row + downward);
            // Source and target overlap within one row, so the copy direction has to follow the
            // shift, or cells would be overwritten before they are read.
            if (&to == &from) {
                auto b = to.begin();
                if (dest.startCol < src.startCol)
                    std::copy(b + src.startCol, b + src.startCol + width, b + dest.startCol);
                else
                    std::copy_backward(b + src.startCol, b + src.startCol + width, b + dest.startCol + width);
            } else {
                std::copy_n(from.begin() + src.startCol, width, to.begin() + dest.startCol);
            }
        };
        // The same rule applies between rows: content moving down is copied from the bottom up, so
        // that each source row is read before it is overwritten.
        if (downward < 0)
            for (int row = dest.endRow - 1; row >= dest.startRow; --row)
                moveRow(row);
        else
            for (int row = dest.startRow; row < dest.endRow; ++row)
                moveRow(row);
    }

    // Narrows the rectangle to what the move left vacant. For rows 5 to 10, `downward` 2 leaves
    // rows 8 and 9, and -2 leaves rows 5 and 6.
    if (downward > 0)
        rect.startRow = rect.endRow - downward;
    else if (downward < 0)
        rect.endRow = rect.startRow - downward;
    if (rightward > 0)
        rect.startCol = rect.endCol - rightward;
    else if (rightward < 0)
        rect.endCol = rect.startCol - rightward;
    erase(rect, false);
}

// Clamps the rectangle to the screen, so callers may pass one that reaches outside. A selective
// erase spares protected cells; a plain one clears them too.
void TerminalScreen::erase(ScreenRect rect, bool selective)
{
    const int r0 = std::max(0, rect.startRow), r1 = std::min(m_rows, rect.endRow);
    const int c0 = std::max(0, rect.startCol), c1 = std::min(m_cols, rect.endCol);
    if (c0 >= c1)
        return;
    const TerminalCell blank = erasedCell();
    for (int r = r0; r < r1; ++r) {
        TerminalLine& l = line(r);
        if (!selective) {
            std::fill(l.begin() + c0, l.begin() + c1, blank);
        } else {
            for (int c = c0; c < c1; ++c)
                if (!(l[static_cast<size_t>(c)].flags & TerminalCell::protectedCell))
                    l[static_cast<size_t>(c)] = blank;
        }
        m_rowTick[static_cast<size_t>(r)] = m_tick;
    }
}

// The mark sits in the row's first cell, so it travels with the line through rotations and into
// the scrollback. Erasing that cell removes it as well.
void TerminalScreen::setWrapped(int row, bool wrapped)
{
    if (row < 0 || row >= m_rows || m_cols <= 0)
        return;
    TerminalLine& l = line(row);
    if (l.empty())
        return;
    if (wrapped)
        l.front().flags |= TerminalCell::wrapped;
    else
        l.front().flags &= static_cast<uint8_t>(~TerminalCell::wrapped);
}

void TerminalScreen::setAlternate(bool on)
{
    m_active = on ? &m_alternate : &m_primary;
    damageAll();
}

// Builds the new grid from the bottom row upwards. It relies on m_rows and m_cols still holding
// the old size. The cursor pointers are null for the buffer not shown, and then no cursor is
// tracked.
void TerminalScreen::resizeBuffer(Buffer& buffer, bool primary, int newRows, int newCols, int* cursorRow, int* cursorCol)
{
    buffer.straighten();
    Rows& rows = buffer.rows;
    // Lines keep their place counted from the bottom (where the cursor
    // usually is); blank lines at the bottom give way first when the screen
    // gets shorter, then the top lines go to the scrollback.
    const bool active = cursorRow != nullptr;
    const int oldRows = m_rows;
    const int oldCols = m_cols;
    const int oldCursorRow = active ? *cursorRow : -1;
    const int oldCursorCol = active ? *cursorCol : -1;
    int newCursorRow = -1;
    int newCursorCol = -1;
    const TerminalCell blank = clearCell();

    Rows fresh(static_cast<size_t>(newRows));
    int oldRow = oldRows - 1;
    int newRow = newRows - 1;
    int finalBlankRow = newRows;
    while (oldRow >= 0) {
        const TerminalLine& from = rows[static_cast<size_t>(oldRow)];
        const int width = occupiedLength(from);
        if (finalBlankRow == newRow + 1 && width == 0)
            finalBlankRow = newRow;
        const int spareRows = newRows - finalBlankRow;
        // Shrinking 24 rows to 20 with the last two blank: both blanks are given up one at a time,
        // each shifting the new rows down by one, so only old rows 0 and 1 are left for the
        // scrollback. The cursor test stops a shift that would push the cursor below the last row.
        if (newRow < 0 && spareRows >= 0 && (!active || newCursorRow == -1 || newCursorRow - newRow < newRows)) {
            // Room at the top by dropping blank rows from the bottom.
            const int downwards = std::min(-newRow, spareRows);
            if (downwards > 0) {
                const int rowCount = newRows - downwards;
                std::move_backward(fresh.begin(), fresh.begin() + rowCount, fresh.begin() + rowCount + downwards);
                newRow += downwards;
                if (newCursorRow >= 0)
                    newCursorRow += downwards;
                finalBlankRow += downwards;
            }
        }
        if (newRow < 0)
            break;
        TerminalLine& to = fresh[static_cast<size_t>(newRow)];
        to.assign(static_cast<size_t>(newCols), blank);
        // Cells beyond the new width are cut off here, whereas lines going to the scrollback below
        // keep their old width.
        const int count = std::min(width, newCols);
        std::copy_n(from.begin(), count, to.begin());
        if (oldCursorRow == oldRow) {
            newCursorRow = newRow;
            newCursorCol = std::min(oldCursorCol, newCols - 1);
        }
        --oldRow;
        --newRow;
    }
    if (active && oldCursorRow <= oldRow) {
        // The cursor's line went off the top: it stays on the screen.
        newCursorRow = 0;
        newCursorCol = std::min(oldCursorCol, newCols - 1);
    }
    if (oldRow >= 0 && primary)
        for (int r = 0; r <= oldRow; ++r)
            pushToScrollback(rows[static_cast<size_t>(r)]);
    if (newRow >= 0 && primary) {
        // Backfill from the scrollback.
        while (newRow >= 0 && !m_scrollback.empty()) {
            // Takes the newest line first and fills upwards, so the order is preserved directly
            // above the old top row.
            TerminalLine back = std::move(m_scrollback.back());
            m_scrollback.pop_back();
            TerminalLine& to = fresh[static_cast<size_t>(newRow)];
            to.assign(static_cast<size_t>(newCols), TerminalCell{});
            const int limit = std::min(oldCols, newCols);
            int col = 0;
            while (col < limit) {
                if (static_cast<size_t>(col) < back.size()) {
                    TerminalCell c = back[static_cast<size_t>(col)];
                    c.flags &= static_cast<uint8_t>(~TerminalCell::protectedCell);
                    to[static_cast<size_t>(col)] = c;
                }
                const bool wide = isContinuation(back, static_cast<size_t>(col) + 1);
                if (wide && col < newCols - 1)
                    to[static_cast<size_t>(col) + 1].ch = kContinuation;
                col += wide ? 2 : 1;
            }
            for (; col < newCols; ++col)
                to[static_cast<size_t>(col)] = blank;
            --newRow;
        }
    }
    // Growing 24 rows to 30 with two scrollback lines leaves newRow at 3: the 26 filled rows move
    // up by 4, a cursor on row 29 goes to 25, and rows 26 to 29 become blank. The alternate screen
    // gets no backfill, so its added rows always end up at the bottom.
    if (newRow >= 0) {
        // Not enough lines: move them up and fill the bottom.
        const int moveRows = newRows - newRow - 1;
        std::move(fresh.begin() + newRow + 1, fresh.end(), fresh.begin());
        newCursorRow -= newRow + 1;
        for (int r = moveRows; r < newRows; ++r)
            fresh[static_cast<size_t>(r)].assign(static_cast<size_t>(newCols), blank);
    }
    rows.swap(fresh);
    if (active) {
        *cursorRow = newCursorRow;
        *cursorCol = newCursorCol;
    }
}

void TerminalScreen::resize(int rows, int cols, int& cursorRow, int& cursorCol)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (cols != m_cols) {
        // Rows are not reflowed: a row wrapped at the old width now shows as
        // a row of its own, and reads so.
        auto unwrap = [](TerminalLine& l) {
            if (!l.empty())
                l.front().flags &= static_cast<uint8_t>(~TerminalCell::wrapped);
        };
        for (TerminalLine& l : m_scrollback)
            unwrap(l);
        for (TerminalLine& l : m_primary.rows)
            unwrap(l);
        for (TerminalLine& l : m_alternate.rows)
            unwrap(l);
    }
    const bool alternate = isAlternate();
    resizeBuffer(m_primary, true, rows, cols, alternate ? nullptr : &cursorRow, alternate ? nullptr : &cursorCol);
    resizeBuffer(m_alternate, false, rows, cols, alternate ? &cursorRow : nullptr, alternate ? &cursorCol : nullptr);
    // Set only after both buffers are converted, because resizeBuffer and pushToScrollback read
    // the old size from these members.
    m_rows = rows;
    m_cols = cols;
    m_spare = TerminalLine();
    m_rowTick.assign(static_cast<size_t>(rows), m_tick);
}

void TerminalScreen::setScrollbackLimit(int lines)
{
    m_scrollbackLimit = std::max(0, lines);
    while (m_scrollback.size() > static_cast<size_t>(m_scrollbackLimit))
        m_scrollback.pop_front();
    damageAll();
}

void TerminalScreen::clearScrollback()
{
    m_scrollback.clear();
    damageAll();
}

int TerminalScreen::scrollbackSize() const
{
    return isAlternate() ? 0 : static_cast<int>(m_scrollback.size());
}

// Gives exactly m_cols cells for any index; out of range they are all default cells. Scrollback
// lines may be shorter or longer than that, so they are padded or cut.
void TerminalScreen::readLine(int absoluteLine, TerminalLine& out) const
{
    out.assign(static_cast<size_t>(m_cols), TerminalCell{});
    const int sb = scrollbackSize();
    if (absoluteLine < 0 || absoluteLine >= sb + m_rows)
        return;
    const TerminalLine& in = absoluteLine < sb ? m_scrollback[static_cast<size_t>(absoluteLine)]
                                               : m_active->at(absoluteLine - sb);
    const size_t n = std::min(in.size(), out.size());
    std::copy_n(in.begin(), n, out.begin());
    for (size_t col = 0; col < out.size(); ++col) {
        TerminalCell& c = out[col];
        if (c.ch == kContinuation) {
            // A placeholder without its wide character.
            c.ch = 0;
            c.combining = 0;
            c.width = 1;
            continue;
        }
        c.width = 1;
        // Widths are rebuilt from the markers: a wide character gets width 2, and its second cell
        // gets width 0 with the same colours. A wide character whose second cell was cut off reads
        // as width 1.
        if (col + 1 < out.size() && out[col + 1].ch == kContinuation) {
            c.width = 2;
            TerminalCell& half = out[col + 1];
            half = c;
            half.ch = 0;
            half.combining = 0;
            half.width = 0;
            ++col;
        }
    }
}

// Advancing the tick after each read separates later changes from those already reported. A row
// stamped 5 is new to a cursor at 4; the read leaves that cursor at 5 and the tick at 6, so the
// next change is stamped 6. Other cursors are untouched and still see the row.
std::vector<bool> TerminalScreen::damagedSince(DamageCursor& cursor)
{
    std::vector<bool> out(static_cast<size_t>(m_rows), false);
    for (size_t r = 0; r < out.size(); ++r)
        out[r] = m_rowTick[r] > cursor.tick;
    cursor.tick = m_tick++;
    return out;
}

// The total only grows, even when a resize takes lines back or the scrollback is cleared, so the
// difference counts pushes and not lines still kept.
int TerminalScreen::scrolledSince(DamageCursor& cursor)
{
    const quint64 n = m_scrolledTotal - cursor.scrolled;
    cursor.scrolled = m_scrolledTotal;
    return static_cast<int>(std::min<quint64>(n, static_cast<quint64>(std::numeric_limits<int>::max())));
}

void TerminalScreen::damageRow(int row)
{
    if (row >= 0 && row < m_rows)
        m_rowTick[static_cast<size_t>(row)] = m_tick;
}

void TerminalScreen::damageAll()
{
    std::fill(m_rowTick.begin(), m_rowTick.end(), m_tick);
}

} // namespace tarvik

/*
 * Keeps a selection as two cell boundaries in absolute lines, where it was started and where it
 * has got to, and puts them in order when asked. begin, then extendTo, serve a drag; select sets
 * both ends at once.
 */
#include "features/terminal/presentation/terminal_selection.h"

#include <algorithm>

namespace tarvik {

void TerminalSelection::begin(TerminalCellPos at)
{
    m_anchor = m_head = at;
    m_active = false;
}

bool TerminalSelection::extendTo(TerminalCellPos head)
{
    if (head == m_head)
        return false;
    m_head = head;
    // Dragging back onto the anchor makes the selection empty again.
    m_active = !(m_anchor == m_head);
    return true;
}

void TerminalSelection::select(TerminalCellPos from, TerminalCellPos to)
{
    m_anchor = from;
    m_head = to;
    m_active = !(m_anchor == m_head);
}

bool TerminalSelection::contains(int line, int col) const
{
    if (!m_active)
        return false;
    const TerminalCellPos p{line, col};
    return !(p < start()) && p < end();
}

QString TerminalSelection::text(const TerminalEmulator& emulator) const
{
    if (!m_active)
        return QString();
    const TerminalCellPos a = start();
    const TerminalCellPos b = end();
    return emulator.textRange(a.line, a.col, b.line, b.col);
}

std::optional<std::pair<int, int>> TerminalSelection::wordAt(const TerminalLine& line, int col)
{
    const int cols = static_cast<int>(line.size());
    if (cols == 0)
        return std::nullopt;
    auto blank = [&line](int c) {
        const char32_t ch = line[static_cast<size_t>(c)].ch;
        return ch == 0 || ch == U' ';
    };
    // A boundary may lie just past the last cell, so it is pulled back into the line.
    col = std::clamp(col, 0, cols - 1);
    if (blank(col))
        return std::nullopt;
    int s = col;
    int e = col;
    while (s > 0 && !blank(s - 1))
        --s;
    while (e < cols && !blank(e))
        ++e;
    // In "ls -la", column 4 gives 3 and 6.
    return std::make_pair(s, e);
}

} // namespace tarvik

#pragma once

#include "features/terminal/domain/terminal_emulator.h"

#include <QString>

#include <optional>
#include <utility>

namespace tarvik {

// A cell boundary in absolute lines of the emulator's active buffer.
struct TerminalCellPos {
    int line = 0;
    int col = 0;
    bool operator==(const TerminalCellPos&) const = default;
    bool operator<(const TerminalCellPos& o) const { return line != o.line ? line < o.line : col < o.col; }
};

// The selection of a terminal view: from an anchor to a head, in either
// order; empty when both are the same cell boundary.
class TerminalSelection {
public:
    bool isActive() const { return m_active; }
    // A press: the anchor for a drag, nothing selected yet.
    void begin(TerminalCellPos at);
    // A drag to `head`; true when the selection changed.
    bool extendTo(TerminalCellPos head);
    void select(TerminalCellPos from, TerminalCellPos to);
    void clear() { m_active = false; }
    bool contains(int line, int col) const;
    TerminalCellPos start() const { return std::min(m_anchor, m_head); }
    TerminalCellPos end() const { return std::max(m_anchor, m_head); }
    // The selected text, rows joined as the emulator joins them.
    QString text(const TerminalEmulator& emulator) const;

    // A word for a double click at `col`: the run of non-blank cells there,
    // as [start, end); nothing on a blank cell.
    static std::optional<std::pair<int, int>> wordAt(const TerminalLine& line, int col);

private:
    TerminalCellPos m_anchor;
    TerminalCellPos m_head;
    bool m_active = false;
};

} // namespace tarvik

#pragma once

// The terminal emulator as it was built before it had its own screen, on
// libvterm's screen layer (the reference library, symbols renamed ref_*,
// built without our speed patches), and a pair that feeds it and the
// current TerminalEmulator the same input and tells where they first
// differ. Used by the differential test and the differential fuzzer.

#include "features/terminal/domain/terminal_emulator.h"

#include <vterm.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <deque>

extern "C" {
VTerm* ref_vterm_new(int rows, int cols);
void ref_vterm_free(VTerm* vt);
void ref_vterm_set_utf8(VTerm* vt, int is_utf8);
void ref_vterm_set_size(VTerm* vt, int rows, int cols);
size_t ref_vterm_input_write(VTerm* vt, const char* bytes, size_t len);
VTermScreen* ref_vterm_obtain_screen(VTerm* vt);
VTermState* ref_vterm_obtain_state(VTerm* vt);
void ref_vterm_state_get_cursorpos(const VTermState* state, VTermPos* cursorpos);
void ref_vterm_screen_enable_altscreen(VTermScreen* screen, int altscreen);
void ref_vterm_screen_set_callbacks(VTermScreen* screen, const VTermScreenCallbacks* callbacks, void* user);
void ref_vterm_screen_reset(VTermScreen* screen, int hard);
int ref_vterm_screen_get_cell(const VTermScreen* screen, VTermPos pos, VTermScreenCell* cell);
}

namespace tarvik::test {


inline constexpr char32_t kMarker = 0xFFFFFFFFu;

inline TerminalColor colourOf(const VTermColor& c)
{
    TerminalColor out;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
        return out;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = TerminalColor::indexed;
        out.index = c.indexed.idx;
    } else {
        out.kind = TerminalColor::rgb;
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
    }
    return out;
}

inline TerminalCell cellOf(const VTermScreenCell& c)
{
    TerminalCell out;
    out.ch = c.chars[0];
    out.combining = c.chars[0] ? c.chars[1] : 0;
    out.flags = static_cast<uint8_t>((c.attrs.bold ? TerminalCell::bold : 0) |
                                     (c.attrs.italic ? TerminalCell::italic : 0) |
                                     (c.attrs.underline ? TerminalCell::underline : 0) |
                                     (c.attrs.strike ? TerminalCell::strike : 0) |
                                     (c.attrs.reverse ? TerminalCell::reverse : 0) |
                                     (c.attrs.blink ? TerminalCell::blink : 0));
    out.fg = colourOf(c.fg);
    out.bg = colourOf(c.bg);
    return out;
}

// A cell that shows nothing (what the scrollback does not keep at a line's end).
inline bool isBlank(const TerminalCell& c)
{
    return (c.ch == 0 || c.ch == U' ') && c.bg.kind == TerminalColor::defaultColor &&
           !(c.flags & (TerminalCell::reverse | TerminalCell::underline | TerminalCell::strike));
}

// Cells as stored (markers on second halves) to cells as read: the wide
// character and its placeholder; a marker without its character is empty.
inline void settleWidths(TerminalLine& line)
{
    for (size_t col = 0; col < line.size(); ++col) {
        TerminalCell& c = line[col];
        c.width = 1;
        if (c.ch == kMarker) {
            c.ch = 0;
            c.combining = 0;
            continue;
        }
        if (col + 1 < line.size() && line[col + 1].ch == kMarker) {
            c.width = 2;
            line[col + 1] = c;
            line[col + 1].ch = 0;
            line[col + 1].combining = 0;
            line[col + 1].width = 0;
            ++col;
        }
    }
}

inline QString describe(const TerminalCell& c)
{
    auto colour = [](const TerminalColor& t) {
        return t.kind == TerminalColor::defaultColor ? QStringLiteral("d")
               : t.kind == TerminalColor::indexed    ? QStringLiteral("i%1").arg(t.index)
                                                     : QStringLiteral("r%1.%2.%3").arg(t.r).arg(t.g).arg(t.b);
    };
    return QStringLiteral("U+%1+%2 w%3 f%4 %5/%6")
        .arg(uint(c.ch), 0, 16)
        .arg(uint(c.combining), 0, 16)
        .arg(c.width)
        .arg(c.flags)
        .arg(colour(c.fg), colour(c.bg));
}

// The wrap mark is left out: libvterm's screen keeps it apart from its cells
// (the recent-text test checks ours).
inline bool sameCell(const TerminalCell& a, const TerminalCell& b)
{
    constexpr auto drawn = static_cast<uint8_t>(~TerminalCell::wrapped);
    return a.ch == b.ch && a.combining == b.combining && a.width == b.width && (a.flags & drawn) == (b.flags & drawn)
        && a.fg == b.fg && a.bg == b.bg;
}

// The emulator as it was: libvterm's screen, whose lines leaving the top are
// converted and kept without their blank end, and given back on a resize.
class ReferenceTerminal {
public:
    ReferenceTerminal()
    {
        m_vt = ref_vterm_new(24, 80);
        ref_vterm_set_utf8(m_vt, 1);
        m_screen = ref_vterm_obtain_screen(m_vt);
        m_state = ref_vterm_obtain_state(m_vt);
        ref_vterm_screen_set_callbacks(m_screen, &kCallbacks, this);
        ref_vterm_screen_enable_altscreen(m_screen, 1);
        ref_vterm_screen_reset(m_screen, 1);
    }
    ~ReferenceTerminal() { ref_vterm_free(m_vt); }
    ReferenceTerminal(const ReferenceTerminal&) = delete;
    ReferenceTerminal& operator=(const ReferenceTerminal&) = delete;

    // As the emulator's writeBytes: an ESC at the very end, or an OSC not yet
    // finished, waits for the next write.
    void write(const QByteArray& bytes)
    {
        QByteArray data = m_heldBack + bytes;
        m_heldBack.clear();
        const qsizetype lastEsc = data.lastIndexOf('\x1b');
        if (lastEsc >= 0 && data.size() - lastEsc <= 64 * 1024) {
            bool hold = lastEsc == data.size() - 1;
            if (!hold && data.at(lastEsc + 1) == ']')
                hold = data.indexOf('\x07', lastEsc) < 0;
            if (hold) {
                m_heldBack = data.mid(lastEsc);
                data.truncate(lastEsc);
            }
        }
        for (qsizetype at = 0; at < data.size(); at += 64 * 1024)
            ref_vterm_input_write(m_vt, data.constData() + at, size_t(std::min<qsizetype>(64 * 1024, data.size() - at)));
    }
    void resize(int cols, int rows)
    {
        m_rows = rows;
        m_cols = cols;
        ref_vterm_set_size(m_vt, rows, cols);
    }
    int scrollbackSize() const { return m_alt ? 0 : int(m_scrollback.size()); }
    VTermPos cursor() const
    {
        VTermPos pos;
        ref_vterm_state_get_cursorpos(m_state, &pos);
        return pos;
    }
    void readLine(int absolute, TerminalLine& out) const
    {
        out.assign(size_t(m_cols), TerminalCell{});
        const int sb = scrollbackSize();
        if (absolute < sb) {
            const TerminalLine& line = m_scrollback[size_t(absolute)];
            std::copy_n(line.begin(), std::min(line.size(), out.size()), out.begin());
        } else {
            for (int col = 0; col < m_cols; ++col) {
                VTermScreenCell cell{};
                ref_vterm_screen_get_cell(m_screen, VTermPos{absolute - sb, col}, &cell);
                out[size_t(col)] = cellOf(cell);
            }
        }
        settleWidths(out);
    }

private:
    static int pushline(int cols, const VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<ReferenceTerminal*>(user);
        // libvterm's screen hands the cells over inverted under
        // reverse-screen mode; the scrollback keeps them as written.
        TerminalLine line;
        for (int i = 0; i < cols; ++i) {
            line.push_back(cellOf(cells[i]));
            if (self->m_reverse)
                line.back().flags ^= TerminalCell::reverse;
        }
        while (!line.empty() && isBlank(line.back()))
            line.pop_back();
        if (self->m_scrollback.size() >= size_t(TerminalEmulator::scrollbackLimit))
            self->m_scrollback.pop_front();
        self->m_scrollback.push_back(std::move(line));
        return 1;
    }
    static int popline(int cols, VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<ReferenceTerminal*>(user);
        if (self->m_scrollback.empty())
            return 0;
        const TerminalLine line = std::move(self->m_scrollback.back());
        self->m_scrollback.pop_back();
        for (int i = 0; i < cols; ++i) {
            VTermScreenCell& out = cells[i];
            out = VTermScreenCell{};
            out.width = 1;
            out.fg.type = VTERM_COLOR_DEFAULT_FG;
            out.bg.type = VTERM_COLOR_DEFAULT_BG;
            // (libvterm's screen inverts what it takes back under reverse-screen mode.)
            out.attrs.reverse = self->m_reverse;
            if (size_t(i) >= line.size())
                continue;
            const TerminalCell& c = line[size_t(i)];
            out.chars[0] = c.ch;
            out.chars[1] = c.combining;
            // The owner of a marker is two columns wide.
            out.width = (size_t(i) + 1 < line.size() && line[size_t(i) + 1].ch == kMarker) ? 2 : 1;
            out.attrs.bold = (c.flags & TerminalCell::bold) != 0;
            out.attrs.italic = (c.flags & TerminalCell::italic) != 0;
            out.attrs.underline = (c.flags & TerminalCell::underline) ? 1 : 0;
            out.attrs.strike = (c.flags & TerminalCell::strike) != 0;
            out.attrs.reverse = ((c.flags & TerminalCell::reverse) != 0) != self->m_reverse;
            out.attrs.blink = (c.flags & TerminalCell::blink) != 0;
            auto back = [](const TerminalColor& tc, VTermColor& vc, uint8_t defaultType) {
                if (tc.kind == TerminalColor::indexed)
                    vterm_color_indexed(&vc, tc.index);
                else if (tc.kind == TerminalColor::rgb)
                    vterm_color_rgb(&vc, tc.r, tc.g, tc.b);
                else
                    vc.type = defaultType;
            };
            back(c.fg, out.fg, VTERM_COLOR_DEFAULT_FG);
            back(c.bg, out.bg, VTERM_COLOR_DEFAULT_BG);
        }
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        auto* self = static_cast<ReferenceTerminal*>(user);
        if (prop == VTERM_PROP_ALTSCREEN)
            self->m_alt = val->boolean;
        else if (prop == VTERM_PROP_REVERSE)
            self->m_reverse = val->boolean;
        return 1;
    }
    static int clear(void* user)
    {
        static_cast<ReferenceTerminal*>(user)->m_scrollback.clear();
        return 1;
    }
    static constexpr VTermScreenCallbacks kCallbacks = {nullptr,  nullptr,  nullptr,  &settermprop, nullptr,
                                                        nullptr,  &pushline, &popline, &clear};

    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    VTermState* m_state = nullptr;
    std::deque<TerminalLine> m_scrollback;
    int m_rows = 24;
    int m_cols = 80;
    bool m_alt = false;
    bool m_reverse = false;
    QByteArray m_heldBack;
};

class Pair {
public:
    Pair(int cols, int rows) : m_ours([](const QByteArray&) {}, {}, {}) { resize(cols, rows); }

    void write(const QByteArray& bytes)
    {
        m_ours.writeBytes(bytes);
        m_ref.write(bytes);
    }
    void resize(int cols, int rows)
    {
        // (libvterm's screen redoes its rows even for the same size.)
        if (cols == m_ours.columns() && rows == m_ours.visibleRows())
            return;
        m_ours.resize(cols, rows);
        m_ref.resize(cols, rows);
    }
    bool onAlternateScreen() const { return m_ours.isAlternateBuffer(); }
    // Empty when both agree, else where they first differ. `history` lines
    // of the scrollback are compared (from the newest), -1 for all.
    QString difference(int history) const
    {
        const int sb = m_ours.scrollbackSize();
        if (sb != m_ref.scrollbackSize())
            return QStringLiteral("scrollback %1 lines vs %2").arg(sb).arg(m_ref.scrollbackSize());
        const VTermPos cursor = m_ref.cursor();
        if (m_ours.cursorRow() != cursor.row || m_ours.cursorColumn() != cursor.col)
            return QStringLiteral("cursor %1,%2 vs %3,%4")
                .arg(m_ours.cursorRow())
                .arg(m_ours.cursorColumn())
                .arg(cursor.row)
                .arg(cursor.col);
        const int first = history < 0 ? 0 : std::max(0, sb - history);
        TerminalLine a, b;
        for (int line = first; line < m_ours.lineCount(); ++line) {
            m_ours.readLine(line, a);
            m_ref.readLine(line, b);
            for (size_t col = 0; col < a.size(); ++col) {
                TerminalCell mine = a[col];
                mine.flags &= static_cast<uint8_t>(~TerminalCell::protectedCell);
                // The reference shows reverse-screen mode in the cells.
                if (line >= sb && m_ours.reverseScreen())
                    mine.flags ^= TerminalCell::reverse;
                if (!sameCell(mine, b[col]))
                    return QStringLiteral("line %1 (of %2 in the scrollback) column %3: %4 vs %5")
                        .arg(line)
                        .arg(sb)
                        .arg(col)
                        .arg(describe(mine), describe(b[col]));
            }
        }
        return {};
    }

private:
    TerminalEmulator m_ours;
    ReferenceTerminal m_ref;
};

} // namespace tarvik::test

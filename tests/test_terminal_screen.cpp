// Differential test of the terminal's own screen: TerminalEmulator (libvterm's
// state machine writing into TerminalScreen) against a reference terminal
// built the way the emulator used to be, on libvterm's own screen layer
// (the reference library, symbols renamed ref_*): its lines pushed to and
// popped from the same kind of scrollback, its cells converted to the
// view's cells. Both get the same streams in the same chunks; after every
// chunk the cursor, the screen's cells and the newest scrollback lines must
// agree, and the whole scrollback at the end of each stream.

#include "features/terminal/domain/terminal_emulator.h"
#include "terminal_streams.h"

#include <vterm.h>

#include <QRandomGenerator>
#include <QTest>

#include <deque>
#include <memory>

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

using namespace tarvik;

namespace {

constexpr char32_t kMarker = 0xFFFFFFFFu;

TerminalColor colourOf(const VTermColor& c)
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

TerminalCell cellOf(const VTermScreenCell& c)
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

bool isBlank(const VTermScreenCell& c)
{
    return (c.chars[0] == 0 || c.chars[0] == U' ') && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse &&
           !c.attrs.underline && !c.attrs.strike;
}

// Cells as stored (markers on second halves) to cells as read: the wide
// character and its placeholder; a marker without its character is empty.
void settleWidths(TerminalLine& line)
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

QString describe(const TerminalCell& c)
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

bool sameCell(const TerminalCell& a, const TerminalCell& b)
{
    return a.ch == b.ch && a.combining == b.combining && a.width == b.width && a.flags == b.flags && a.fg == b.fg &&
           a.bg == b.bg;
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

    void write(const QByteArray& bytes) { ref_vterm_input_write(m_vt, bytes.constData(), size_t(bytes.size())); }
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
        int used = cols;
        while (used > 0 && isBlank(cells[used - 1]))
            --used;
        TerminalLine line;
        for (int i = 0; i < used; ++i)
            line.push_back(cellOf(cells[i]));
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
            out.attrs.reverse = (c.flags & TerminalCell::reverse) != 0;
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
        if (prop == VTERM_PROP_ALTSCREEN)
            static_cast<ReferenceTerminal*>(user)->m_alt = val->boolean;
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

} // namespace

class TestTerminalScreen : public QObject {
    Q_OBJECT
private slots:
    void sameCellsInChunks_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        for (const auto& [name, stream] : test::streams()) {
            QTest::newRow(("80x24 " + name).constData()) << stream << 24 << 80;
            QTest::newRow(("40x10 " + name).constData()) << stream << 10 << 40;
        }
    }
    void sameCellsInChunks()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, rows);
        QFETCH(int, cols);
        // Every byte a chunk of its own (the first 3000 bytes), then chunks
        // of odd sizes through the whole stream.
        for (int chunk : {1, 7, 61, 4096}) {
            Pair pair(cols, rows);
            const qsizetype end = chunk == 1 ? std::min<qsizetype>(stream.size(), 3000) : stream.size();
            for (qsizetype at = 0; at < end; at += chunk) {
                pair.write(stream.mid(at, chunk));
                const QString diff = pair.difference(3);
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("chunk %1, after byte %2: %3").arg(chunk).arg(at).arg(diff)));
            }
            const QString diff = pair.difference(-1);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("chunk %1 at the end: %2").arg(chunk).arg(diff)));
        }
    }

    // Lines go to the scrollback and come back as the screen shrinks and
    // grows, with the cursor where the content took it.
    void sameCellsAcrossResizes()
    {
        Pair pair(80, 24);
        int step = 0;
        for (const auto& [name, stream] : test::streams()) {
            pair.write(stream);
            QVERIFY2(pair.difference(-1).isEmpty(), qPrintable(name + " " + pair.difference(-1)));
            static const int sizes[][2] = {{40, 10}, {100, 30}, {80, 24}, {200, 5}, {20, 60}, {80, 24}, {1, 1}, {81, 25}};
            pair.resize(sizes[step % 8][0], sizes[step % 8][1]);
            ++step;
            QVERIFY2(pair.difference(-1).isEmpty(), qPrintable(QStringLiteral("after resize %1: ").arg(step) + pair.difference(-1)));
        }
    }

    void sameCellsOnRandomStreams()
    {
        QRandomGenerator rng(20261216);
        for (int round = 0; round < 60; ++round) {
            Pair pair(10 + rng.bounded(120), 5 + rng.bounded(30));
            const QByteArray stream = test::randomStream(rng, 6000);
            for (qsizetype at = 0; at < stream.size();) {
                const int chunk = 1 + rng.bounded(300);
                pair.write(stream.mid(at, chunk));
                at += chunk;
                // (libvterm's screen pushes the alternate screen's rows when
                // the main screen shrinks under it; ours pushes the main
                // screen's own, so resizes are compared on the main screen.)
                if (rng.bounded(30) == 0 && !pair.onAlternateScreen())
                    pair.resize(5 + rng.bounded(150), 3 + rng.bounded(40));
                const QString diff = pair.difference(5);
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("round %1, byte %2: %3").arg(round).arg(at).arg(diff)));
            }
            const QString diff = pair.difference(-1);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("round %1 at the end: %2").arg(round).arg(diff)));
        }
    }
};

QTEST_APPLESS_MAIN(TestTerminalScreen)
#include "test_terminal_screen.moc"

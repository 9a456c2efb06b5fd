#include "features/terminal/domain/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>
#include <utility>

namespace tarvik {

namespace {
// libvterm 0.1.4 overflows its stack on one very large write.
constexpr size_t kMaxFeed = size_t{64} * 1024;
// An unfinished OSC is held back at most this long before it is fed anyway.
constexpr int kMaxHeldBack = 64 * 1024;
// Longest window title kept; the rest of a longer one is dropped.
constexpr qsizetype kMaxTitleBytes = 4096;

VTermModifier modifiers(bool shift, bool alt, bool ctrl)
{
    int m = VTERM_MOD_NONE;
    if (shift)
        m |= VTERM_MOD_SHIFT;
    if (alt)
        m |= VTERM_MOD_ALT;
    if (ctrl)
        m |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(m);
}

TerminalColor color(const VTermColor& c)
{
    TerminalColor out;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        out.kind = TerminalColor::defaultColor;
    } else if (VTERM_COLOR_IS_INDEXED(&c)) {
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

void appendCell(QString& out, const TerminalCell& c)
{
    if (c.width == 0)
        return;
    if (c.ch == 0) {
        out.append(QLatin1Char(' '));
        return;
    }
    const char32_t chars[2] = {c.ch, c.combining};
    out.append(QString::fromUcs4(chars, c.combining ? 2 : 1));
}
} // namespace

struct VTermCallbacks {
    static TerminalEmulator* self(void* user) { return static_cast<TerminalEmulator*>(user); }
    static ScreenRect rectOf(const VTermRect& r) { return {r.start_row, r.end_row, r.start_col, r.end_col}; }

    static void output(const char* s, size_t len, void* user)
    {
        self(user)->m_pendingOutput.append(s, static_cast<qsizetype>(len));
    }
    // A glyph at the start of a row: the state knows whether it got there by
    // wrapping, and the row keeps that for readers of its text.
    static void markWrap(VTermPos pos, void* user)
    {
        if (pos.col != 0)
            return;
        TerminalEmulator* e = self(user);
        const VTermLineInfo* info = vterm_state_get_lineinfo(e->m_state, pos.row);
        e->m_screen.setWrapped(pos.row, info && info->continuation);
    }
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        self(user)->m_screen.putGlyph(pos.row, pos.col, info->chars, info->width, info->protected_cell);
        markWrap(pos, user);
        return 1;
    }
    static int putglyphs(const uint32_t chars[], int count, VTermPos pos, int protectedCell, void* user)
    {
        self(user)->m_screen.putRun(pos.row, pos.col, chars, count, protectedCell != 0);
        markWrap(pos, user);
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos oldpos, int, void* user)
    {
        auto& screen = self(user)->m_screen;
        screen.damageRow(pos.row);
        screen.damageRow(oldpos.row);
        return 1;
    }
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        self(user)->m_screen.scrollRect(rectOf(rect), downward, rightward);
        return 1;
    }
    static int erase(VTermRect rect, int selective, void* user)
    {
        self(user)->m_screen.erase(rectOf(rect), selective != 0);
        return 1;
    }
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user)
    {
        TerminalCell& pen = self(user)->m_screen.pen();
        auto flag = [&pen](uint8_t f, bool on) {
            pen.flags = on ? static_cast<uint8_t>(pen.flags | f) : static_cast<uint8_t>(pen.flags & ~f);
        };
        switch (attr) {
        case VTERM_ATTR_BOLD: flag(TerminalCell::bold, val->boolean); break;
        case VTERM_ATTR_UNDERLINE: flag(TerminalCell::underline, val->number != 0); break;
        case VTERM_ATTR_ITALIC: flag(TerminalCell::italic, val->boolean); break;
        case VTERM_ATTR_BLINK: flag(TerminalCell::blink, val->boolean); break;
        case VTERM_ATTR_REVERSE: flag(TerminalCell::reverse, val->boolean); break;
        case VTERM_ATTR_STRIKE: flag(TerminalCell::strike, val->boolean); break;
        case VTERM_ATTR_FOREGROUND: pen.fg = color(val->color); break;
        case VTERM_ATTR_BACKGROUND: pen.bg = color(val->color); break;
        default: break; // conceal, font, size and baseline are not shown
        }
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        auto* e = self(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN:
            e->m_screen.setAlternate(val->boolean);
            break;
        case VTERM_PROP_CURSORVISIBLE: {
            e->m_cursorVisible = val->boolean;
            // The cursor appears or goes where it stands: its row is redrawn.
            VTermPos pos;
            vterm_state_get_cursorpos(e->m_state, &pos);
            e->m_screen.damageRow(pos.row);
            break;
        }
        case VTERM_PROP_REVERSE:
            e->m_reverseScreen = val->boolean;
            e->m_screen.damageAll();
            break;
        case VTERM_PROP_MOUSE: e->m_mouseMode = val->number; break;
        case VTERM_PROP_TITLE: {
            // The title arrives in fragments (it may span writes); it is
            // reported once complete. A remote cannot grow it without bound.
            const VTermStringFragment& frag = val->string;
            if (frag.initial)
                e->m_titleBuffer.clear();
            if (frag.str && frag.len > 0 && e->m_titleBuffer.size() < kMaxTitleBytes)
                e->m_titleBuffer.append(frag.str,
                                        static_cast<qsizetype>(std::min<size_t>(
                                            frag.len, static_cast<size_t>(kMaxTitleBytes - e->m_titleBuffer.size()))));
            if (frag.final) {
                if (e->m_title)
                    e->m_title(QString::fromUtf8(e->m_titleBuffer));
                e->m_titleBuffer.clear();
            }
            break;
        }
        default: break;
        }
        return 1;
    }
    static int bell(void* user)
    {
        // Said once the write is over: a listener never runs inside the parser.
        self(user)->m_bellPending = true;
        return 1;
    }
    static int resize(int rows, int cols, VTermStateFields* fields, void* user)
    {
        auto& screen = self(user)->m_screen;
        // Every line starts single-width again (our cells are never drawn
        // double-width, and a half-width line would wrap mid-window); the
        // state resizes the line infos itself.
        for (VTermLineInfo* infos : fields->lineinfos)
            if (infos)
                std::fill_n(infos, screen.rows(), VTermLineInfo{});
        screen.resize(rows, cols, fields->pos.row, fields->pos.col);
        return 1;
    }
    static int setlineinfo(int row, const VTermLineInfo* info, const VTermLineInfo* old, void* user)
    {
        auto& screen = self(user)->m_screen;
        if (info->doublewidth != old->doublewidth || info->doubleheight != old->doubleheight) {
            screen.damageRow(row);
            // A double-width line has room for half the columns.
            if (info->doublewidth)
                screen.erase({row, row + 1, screen.columns() / 2, screen.columns()}, false);
        }
        return 1;
    }
    // CSI 3 J: the remote asked for the scrollback to be erased.
    static int clearScrollback(void* user)
    {
        self(user)->m_screen.clearScrollback();
        return 1;
    }

    static const VTermStateCallbacks state;
};

const VTermStateCallbacks VTermCallbacks::state = {
    &VTermCallbacks::putglyph,    &VTermCallbacks::movecursor, &VTermCallbacks::scrollrect,
    nullptr,                      &VTermCallbacks::erase,      nullptr,
    &VTermCallbacks::setpenattr,  &VTermCallbacks::settermprop, &VTermCallbacks::bell,
    &VTermCallbacks::resize,      &VTermCallbacks::setlineinfo, &VTermCallbacks::clearScrollback,
    &VTermCallbacks::putglyphs,
};

TerminalEmulator::TerminalEmulator(OutputFn output, ResizeFn resize, TitleFn title, QObject* parent)
    : QObject(parent),
      m_output(std::move(output)),
      m_resize(std::move(resize)),
      m_title(std::move(title)),
      m_screen(24, 80, scrollbackLimit)
{
    m_vt = vterm_new(m_rows, m_cols);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &VTermCallbacks::output, this);
    // libvterm parses and keeps the terminal's state; the cells are ours.
    m_state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(m_state, &VTermCallbacks::state, this);
    vterm_state_reset(m_state, 1);
}

TerminalEmulator::~TerminalEmulator()
{
    vterm_free(m_vt);
}

void TerminalEmulator::write(const QString& text)
{
    writeBytes(text.toUtf8());
}

void TerminalEmulator::writeBytes(const QByteArray& bytes)
{
    QByteArray data;
    if (m_heldBack.isEmpty()) {
        data = bytes;
    } else {
        data = m_heldBack + bytes;
        m_heldBack.clear();
    }
    // libvterm 0.1.4 drops an OSC (the window title) whose text arrives in
    // two writes, and mishandles an ESC at the very end of one: keep such a
    // tail until the next write completes it.
    const qsizetype lastEsc = data.lastIndexOf('\x1b');
    if (lastEsc >= 0 && data.size() - lastEsc <= kMaxHeldBack) {
        bool hold = lastEsc == data.size() - 1;
        if (!hold && data.at(lastEsc + 1) == ']')
            hold = data.indexOf('\x07', lastEsc) < 0;
        if (hold) {
            m_heldBack = data.mid(lastEsc);
            data.truncate(lastEsc);
        }
    }
    if (!data.isEmpty())
        feed(data.constData(), static_cast<size_t>(data.size()));
    // Replies to the remote program (device attributes, cursor reports).
    flushOutput();
    emit changed();
    if (std::exchange(m_bellPending, false))
        emit bell();
}

void TerminalEmulator::feed(const char* data, size_t len)
{
    while (len > 0) {
        const size_t n = std::min(len, kMaxFeed);
        vterm_input_write(m_vt, data, n);
        data += n;
        len -= n;
    }
}

void TerminalEmulator::flushOutput()
{
    if (m_pendingOutput.isEmpty())
        return;
    QByteArray out;
    out.swap(m_pendingOutput);
    emitOutput(out);
}

void TerminalEmulator::emitUserOutput(const QByteArray& bytes)
{
    m_userInput = true;
    emitOutput(bytes);
    m_userInput = false;
}

void TerminalEmulator::emitOutput(const QByteArray& bytes)
{
    if (!bytes.isEmpty() && m_output)
        m_output(bytes);
}

QByteArray TerminalEmulator::probe(const std::function<void()>& action) const
{
    // libvterm has no getters for these modes; they show in what it would
    // send. The probe output never leaves the emulator.
    QByteArray saved;
    saved.swap(m_pendingOutput);
    action();
    QByteArray got;
    got.swap(m_pendingOutput);
    m_pendingOutput.swap(saved);
    return got;
}

bool TerminalEmulator::cursorKeyMode() const
{
    return probe([this] { vterm_keyboard_key(m_vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
}

bool TerminalEmulator::newLineMode() const
{
    return probe([this] { vterm_keyboard_key(m_vt, VTERM_KEY_ENTER, VTERM_MOD_NONE); }) == "\r\n";
}

bool TerminalEmulator::bracketedPasteMode() const
{
    return probe([this] { vterm_keyboard_start_paste(m_vt); }) == "\x1b[200~";
}

void TerminalEmulator::textInput(const QString& text)
{
    emitUserOutput(text.toUtf8());
}

void TerminalEmulator::paste(const QString& text)
{
    if (!bracketedPasteMode()) {
        emitUserOutput(text.toUtf8());
        return;
    }
    // Inside a bracket the text must not be able to close it (ESC[201~) or
    // smuggle any other sequence: drop C0 controls but tab and line breaks,
    // DEL and the C1 range.
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            continue;
        clean.append(c);
    }
    emitUserOutput(QByteArray("\x1b[200~") + clean.toUtf8() + QByteArray("\x1b[201~"));
}

void TerminalEmulator::keyInput(TerminalKey key, bool shift, bool alt, bool ctrl)
{
    const bool any = shift || alt || ctrl;
    const int m = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    const QByteArray mod = QByteArray::number(m);
    auto cursorOrCsi = [&](char final) {
        return cursorKeyMode() ? QByteArray("\x1bO") + final : QByteArray("\x1b[") + final;
    };
    auto tilde = [&](const char* code) {
        return any ? QByteArray("\x1b[") + code + ';' + mod + '~' : QByteArray("\x1b[") + code + '~';
    };
    QByteArray out;
    switch (key) {
    case TerminalKey::escape: out = "\x1b"; break;
    case TerminalKey::tab: out = shift ? QByteArray("\x1b[Z") : QByteArray("\t"); break;
    case TerminalKey::enter: out = newLineMode() ? QByteArray("\r\n") : QByteArray("\r"); break;
    case TerminalKey::backspace: out = alt ? QByteArray("\x17") : ctrl ? QByteArray("\x08") : QByteArray("\x7f"); break;
    case TerminalKey::arrowUp:
    case TerminalKey::arrowDown: {
        const char final = key == TerminalKey::arrowUp ? 'A' : 'B';
        out = any ? QByteArray("\x1b[1;5") + final : cursorOrCsi(final);
        break;
    }
    case TerminalKey::arrowRight:
    case TerminalKey::arrowLeft: {
        const char final = key == TerminalKey::arrowRight ? 'C' : 'D';
        if (!any)
            out = cursorOrCsi(final);
        else if (!shift && (ctrl != alt))
            out = QByteArray("\x1b[1;5") + final;
        else if (shift && m_screen.isAlternate())
            out = QByteArray("\x1b[1;") + mod + final;
        break;
    }
    case TerminalKey::home:
    case TerminalKey::end: {
        const char final = key == TerminalKey::home ? 'H' : 'F';
        out = any ? QByteArray("\x1b[1;") + mod + final : cursorOrCsi(final);
        break;
    }
    case TerminalKey::del: out = tilde("3"); break;
    case TerminalKey::pageUp: out = tilde("5"); break;
    case TerminalKey::pageDown: out = tilde("6"); break;
    case TerminalKey::insert: out = tilde("2"); break;
    case TerminalKey::space: out = ctrl ? QByteArray(1, '\0') : alt ? QByteArray("\x1b ") : QByteArray(" "); break;
    case TerminalKey::f1:
    case TerminalKey::f2:
    case TerminalKey::f3:
    case TerminalKey::f4: {
        const char final = static_cast<char>('P' + (static_cast<int>(key) - static_cast<int>(TerminalKey::f1)));
        out = any ? QByteArray("\x1b[1;") + mod + final : QByteArray("\x1bO") + final;
        break;
    }
    default: {
        static const char* codes[] = {"15", "17", "18", "19", "20", "21", "23", "24"};
        const int i = static_cast<int>(key) - static_cast<int>(TerminalKey::f5);
        if (i >= 0 && i < 8)
            out = tilde(codes[i]);
        break;
    }
    }
    emitUserOutput(out);
}

void TerminalEmulator::charInput(char32_t cp, bool alt, bool ctrl)
{
    QByteArray out;
    if (ctrl) {
        if (cp >= U'a' && cp <= U'z')
            out = QByteArray(1, static_cast<char>(cp - 0x60));
        else if (cp >= 0x5B && cp <= 0x5F)
            out = QByteArray(1, static_cast<char>(cp - 0x40));
    } else if (alt) {
        if (cp >= U'a' && cp <= U'z')
            out = QByteArray("\x1b") + static_cast<char>(cp - 0x20);
    } else {
        out = QString::fromUcs4(&cp, 1).toUtf8();
    }
    emitUserOutput(out);
}

void TerminalEmulator::mouseMove(int row, int col, bool shift, bool alt, bool ctrl)
{
    if (m_mouseMode == VTERM_PROP_MOUSE_NONE)
        return;
    // A drag that leaves the view reports from outside it: the remote is
    // told the nearest cell, never a position before the first one (SGR
    // reports would carry a negative number) or past the last.
    row = std::clamp(row, 0, std::max(0, visibleRows() - 1));
    col = std::clamp(col, 0, std::max(0, columns() - 1));
    vterm_mouse_move(m_vt, row, col, modifiers(shift, alt, ctrl));
    flushOutput();
}

void TerminalEmulator::mouseButton(int button, bool pressed, bool shift, bool alt, bool ctrl)
{
    if (m_mouseMode == VTERM_PROP_MOUSE_NONE)
        return;
    vterm_mouse_button(m_vt, button, pressed, modifiers(shift, alt, ctrl));
    flushOutput();
}

void TerminalEmulator::focusChanged(bool focused)
{
    if (focused)
        vterm_state_focus_in(m_state);
    else
        vterm_state_focus_out(m_state);
    flushOutput();
}

void TerminalEmulator::resize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    cols = std::clamp(cols, 1, 1000);
    rows = std::clamp(rows, 1, 1000);
    if (cols == m_cols && rows == m_rows)
        return;
    m_cols = cols;
    m_rows = rows;
    vterm_set_size(m_vt, rows, cols);
    flushOutput();
    if (m_resize)
        m_resize(cols, rows, pixelWidth, pixelHeight);
    emit changed();
}

int TerminalEmulator::lineCount() const
{
    return scrollbackSize() + m_rows;
}

int TerminalEmulator::scrollbackSize() const
{
    return m_screen.scrollbackSize();
}

int TerminalEmulator::cursorRow() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_state, &pos);
    return std::clamp(pos.row, 0, m_rows - 1);
}

int TerminalEmulator::cursorColumn() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_state, &pos);
    return std::clamp(pos.col, 0, m_cols - 1);
}

void TerminalEmulator::readLine(int absoluteLine, TerminalLine& out) const
{
    m_screen.readLine(absoluteLine, out);
}

QString TerminalEmulator::lineText(int absoluteLine) const
{
    TerminalLine line;
    readLine(absoluteLine, line);
    QString out;
    for (const TerminalCell& c : line)
        appendCell(out, c);
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    m_screen.setScrollbackLimit(lines);
    emit changed();
}

void TerminalEmulator::clearScrollback()
{
    m_screen.clearScrollback();
    emit changed();
}

void TerminalEmulator::resetTerminal()
{
    writeBytes("\x1b" "c");
}

QString TerminalEmulator::recentText(qsizetype limit) const
{
    // From the last row with text (or the cursor's row) back, one line of
    // text per line the program wrote: rows the terminal wrapped are joined
    // again, and what was redrawn in place (a prompt after a resize, a
    // progress bar) is there once, as the screen shows it.
    int last = scrollbackSize() + cursorRow();
    for (int l = lineCount() - 1; l > last; --l)
        if (!lineText(l).isEmpty()) {
            last = l;
            break;
        }
    QStringList lines;
    qsizetype size = 0;
    TerminalLine cells;
    QString text;
    for (int l = last; l >= 0 && size < limit;) {
        // The rows of one line, read upwards from its last.
        int first = l;
        QStringList rows;
        for (;;) {
            readLine(first, cells);
            QString row;
            for (const TerminalCell& c : cells)
                appendCell(row, c);
            rows.prepend(row);
            if (!(cells.front().flags & TerminalCell::wrapped) || first == 0 || rows.size() > 10000)
                break;
            --first;
        }
        text = rows.join(QString());
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        size += text.size() + 1;
        lines.prepend(text);
        l = first - 1;
    }
    QString out = lines.join(QLatin1Char('\n'));
    if (out.size() > limit) {
        qsizetype cut = out.size() - limit;
        if (out.at(cut).isLowSurrogate())
            ++cut;
        out.remove(0, cut);
    }
    return out;
}

QString TerminalEmulator::textRange(int startLine, int startCol, int endLine, int endCol) const
{
    QString out;
    TerminalLine line;
    for (int l = startLine; l <= endLine; ++l) {
        readLine(l, line);
        const int from = l == startLine ? std::clamp(startCol, 0, m_cols) : 0;
        const int to = l == endLine ? std::clamp(endCol, 0, m_cols) : m_cols;
        QString text;
        for (int c = from; c < to; ++c)
            appendCell(text, line[static_cast<size_t>(c)]);
        if (l != endLine || to == m_cols)
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
        out += text;
        if (l != endLine)
            out += QLatin1Char('\n');
    }
    return out;
}

std::vector<bool> TerminalEmulator::takeDamagedRows()
{
    return m_screen.takeDamagedRows();
}

int TerminalEmulator::takeScrolledLines()
{
    return m_screen.takeScrolledLines();
}

} // namespace tarvik

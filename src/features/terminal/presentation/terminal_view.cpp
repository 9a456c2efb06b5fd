#include "features/terminal/presentation/terminal_view.h"

#include "core/platform/clipboard_service.h"
#include "features/terminal/presentation/terminal_metrics.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <optional>

namespace tarvik {

namespace {
constexpr int kFrameMs = 16;

std::optional<TerminalKey> specialKey(int key)
{
    switch (key) {
    case Qt::Key_Escape: return TerminalKey::escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return TerminalKey::tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return TerminalKey::enter;
    case Qt::Key_Backspace: return TerminalKey::backspace;
    case Qt::Key_Delete: return TerminalKey::del;
    case Qt::Key_Home: return TerminalKey::home;
    case Qt::Key_End: return TerminalKey::end;
    case Qt::Key_PageUp: return TerminalKey::pageUp;
    case Qt::Key_PageDown: return TerminalKey::pageDown;
    case Qt::Key_Up: return TerminalKey::arrowUp;
    case Qt::Key_Down: return TerminalKey::arrowDown;
    case Qt::Key_Left: return TerminalKey::arrowLeft;
    case Qt::Key_Right: return TerminalKey::arrowRight;
    case Qt::Key_Space: return TerminalKey::space;
    case Qt::Key_Insert: return TerminalKey::insert;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (key - Qt::Key_F1));
    return std::nullopt;
}

int variantOf(uint8_t flags)
{
    return ((flags & TerminalCell::bold) ? 1 : 0) | ((flags & TerminalCell::italic) ? 2 : 0);
}
}

TerminalView::TerminalView(TerminalEmulator* emulator, QWidget* parent)
    : QWidget(parent), m_emulator(emulator), m_frameTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("TerminalView"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setMouseTracking(false);
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &TerminalView::flushFrame);
    m_sinceFrame.start();
    setFontSize(14.0);
    connect(m_emulator, &TerminalEmulator::changed, this, &TerminalView::onEmulatorChanged);
}

void TerminalView::setFixedGrid(std::optional<QSize> grid)
{
    m_fixedGrid = grid;
}

void TerminalView::setFontSize(double fontSize, bool layout)
{
    m_fontSize = fontSize;
    for (int v = 0; v < 4; ++v) {
        QFont f = terminalFont(fontSize);
        f.setBold(v & 1);
        f.setItalic(v & 2);
        m_fonts[v] = f;
        m_raw[v] = QRawFont::fromFont(f);
        auto& table = m_asciiGlyphs[static_cast<size_t>(v)];
        table.fill(0);
        if (m_raw[v].isValid())
            for (char32_t c = 0x20; c < 0x7F; ++c)
                if (m_raw[v].supportsCharacter(static_cast<uint>(c))) {
                    const auto idx = m_raw[v].glyphIndexesForString(QString(QChar(static_cast<char16_t>(c))));
                    table[c] = idx.isEmpty() ? 0 : idx.first() + 1;
                }
    }
    m_glyphCache.clear();
    m_cell = measureCellSize(fontSize);
    const QFontMetricsF fm(m_fonts[0]);
    // Glyphs sit centred in the taller line box.
    m_ascent = (m_cell.height() - (fm.ascent() + fm.descent())) / 2.0 + fm.ascent();
    if (layout)
        layoutGrid();
    update();
}

void TerminalView::setSessionActive(bool active)
{
    if (m_sessionActive == active)
        return;
    m_sessionActive = active;
    update();
}

void TerminalView::setHardwareKeysOnly(bool on)
{
    m_hardwareOnly = on;
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

QSize TerminalView::sizeHint() const
{
    return QSize(qCeil(80 * m_cell.width()), qCeil(24 * m_cell.height()));
}

quint32 TerminalView::glyphFor(int variant, char32_t ch)
{
    if (ch < 128)
        return m_asciiGlyphs[static_cast<size_t>(variant)][ch];
    const quint64 key = (quint64(variant) << 32) | ch;
    auto it = m_glyphCache.constFind(key);
    if (it != m_glyphCache.constEnd())
        return *it;
    quint32 value = 0;
    const QRawFont& raw = m_raw[variant];
    if (raw.isValid() && raw.supportsCharacter(static_cast<uint>(ch))) {
        const auto idx = raw.glyphIndexesForString(QString::fromUcs4(&ch, 1));
        if (idx.size() == 1)
            value = idx.first() + 1;
    }
    m_glyphCache.insert(key, value);
    return value;
}

void TerminalView::layoutGrid()
{
    if (!m_emulator || m_cell.width() <= 0 || m_cell.height() <= 0)
        return;
    if (m_fixedGrid) {
        m_emulator->resize(m_fixedGrid->width(), m_fixedGrid->height(), width(), height());
        return;
    }
    // A box made for n cells can measure n − ε in floating point.
    constexpr double slack = 1e-6;
    const int cols = std::max(1, static_cast<int>(width() / m_cell.width() + slack));
    const int rows = std::max(1, static_cast<int>(height() / m_cell.height() + slack));
    m_emulator->resize(cols, rows, width(), height());
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
}

int TerminalView::topLine() const
{
    return m_emulator->scrollbackSize() - m_scrollOffset;
}

void TerminalView::scrollBy(int lines)
{
    const int next = std::clamp(m_scrollOffset + lines, 0, m_emulator->scrollbackSize());
    if (next != m_scrollOffset) {
        m_scrollOffset = next;
        update();
    }
}

void TerminalView::scrollToBottom()
{
    if (m_scrollOffset != 0) {
        m_scrollOffset = 0;
        update();
    }
}

void TerminalView::onEmulatorChanged()
{
    const int pushed = m_emulator->takeScrolledLines();
    // Reading history stays put while new output arrives.
    if (m_scrollOffset > 0)
        m_scrollOffset = std::min(m_scrollOffset + pushed, m_emulator->scrollbackSize());
    if (m_framePending)
        return;
    m_framePending = true;
    m_frameTimer->start(std::max<int>(0, kFrameMs - static_cast<int>(m_sinceFrame.elapsed())));
}

void TerminalView::flushFrame()
{
    m_framePending = false;
    m_sinceFrame.restart();
    const std::vector<bool> damaged = m_emulator->takeDamagedRows();
    if (m_scrollOffset > 0 || m_hasSelection) {
        update();
        return;
    }
    const int h = qCeil(m_cell.height());
    for (size_t r = 0; r < damaged.size();) {
        if (!damaged[r]) {
            ++r;
            continue;
        }
        size_t end = r;
        while (end < damaged.size() && damaged[end])
            ++end;
        const int y0 = static_cast<int>(r * m_cell.height());
        const int y1 = static_cast<int>(end * m_cell.height()) + h;
        update(QRect(0, y0, width(), y1 - y0));
        r = end;
    }
}

bool TerminalView::isSelected(int line, int col) const
{
    if (!m_hasSelection)
        return false;
    const Pos a = std::min(m_anchor, m_head);
    const Pos b = std::max(m_anchor, m_head);
    const Pos p{line, col};
    return !(p < a) && p < b;
}

void TerminalView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const TerminalTheme theme = QuillfenTerminalTheme::terminalTheme();
    const QRect dirty = event->rect();
    p.fillRect(dirty, m_emulator->reverseScreen() ? theme.foreground : theme.background);
    const int rows = m_emulator->visibleRows();
    const int first = std::max(0, static_cast<int>(dirty.top() / m_cell.height()));
    const int last = std::min(rows - 1, static_cast<int>(dirty.bottom() / m_cell.height()));
    for (int row = first; row <= last; ++row)
        paintRow(p, row, theme);
}

void TerminalView::paintRow(QPainter& p, int row, const TerminalTheme& theme)
{
    const int line = topLine() + row;
    m_emulator->readLine(line, m_lineBuf);
    const int cols = static_cast<int>(m_lineBuf.size());
    const double cw = m_cell.width();
    const double y = row * m_cell.height();
    const double baseline = y + m_ascent;
    const bool screenReverse = m_emulator->reverseScreen();
    const int cursorLine = m_emulator->scrollbackSize() + m_emulator->cursorRow();
    const int cursorCol = line == cursorLine && m_emulator->cursorVisible() ? m_emulator->cursorColumn() : -1;
    // An outline cursor when unfocused or when no session is live.
    const bool focused = hasFocus() && m_sessionActive;
    auto xOf = [cw](int col) { return std::round(col * cw); };

    std::vector<ResolvedColors>& colors = m_colorBuf;
    colors.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        const TerminalCell& cell = m_lineBuf[static_cast<size_t>(c)];
        const bool bold = cell.flags & TerminalCell::bold;
        QColor fg = resolveTerminalColor(cell.fg, true, bold, theme);
        QColor bg = resolveTerminalColor(cell.bg, false, false, theme);
        if (bool(cell.flags & TerminalCell::reverse) != screenReverse)
            std::swap(fg, bg);
        if (c == cursorCol && focused) {
            bg = theme.cursor;
            fg = theme.background;
        }
        colors[static_cast<size_t>(c)] = {fg, bg};
    }

    // Backgrounds in runs of one colour.
    const QColor base = screenReverse ? theme.foreground : theme.background;
    for (int c = 0; c < cols;) {
        int e = c + 1;
        while (e < cols && colors[static_cast<size_t>(e)].bg == colors[static_cast<size_t>(c)].bg)
            ++e;
        if (colors[static_cast<size_t>(c)].bg != base)
            p.fillRect(QRectF(xOf(c), y, xOf(e) - xOf(c), m_cell.height()), colors[static_cast<size_t>(c)].bg);
        c = e;
    }
    if (m_hasSelection) {
        // Clearly visible on every theme: the accent at 40 %, whatever the
        // theme's own faint selection tint.
        QColor selectionFill = theme.cursor;
        selectionFill.setAlpha(102);
        for (int c = 0; c < cols;) {
            if (!isSelected(line, c)) {
                ++c;
                continue;
            }
            int e = c + 1;
            while (e < cols && isSelected(line, e))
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
        const int v = variantOf(cell.flags);
        const QColor fg = colors[static_cast<size_t>(c)].fg;
        glyphs.clear();
        positions.clear();
        int e = c;
        while (e < cols) {
            const TerminalCell& x = m_lineBuf[static_cast<size_t>(e)];
            if (x.width == 0 || x.ch == 0 || x.ch == U' ') {
                ++e;
                if (e < cols && colors[static_cast<size_t>(e)].fg == fg)
                    continue;
                break;
            }
            if (variantOf(x.flags) != v || colors[static_cast<size_t>(e)].fg != fg || x.combining)
                break;
            const quint32 g = glyphFor(v, x.ch);
            if (g == 0)
                break;
            glyphs << (g - 1);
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
        if (e == c) {
            // Not in the primary face, or with a combining mark.
            const char32_t chars[2] = {cell.ch, cell.combining};
            p.setPen(fg);
            p.setFont(m_fonts[v]);
            p.drawText(QPointF(c * cw, baseline), QString::fromUcs4(chars, cell.combining ? 2 : 1));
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
        p.drawRect(QRectF(xOf(cursorCol) + 0.5, y + 0.5, xOf(cursorCol + 1) - xOf(cursorCol) - 1, m_cell.height() - 1));
    }
}

bool TerminalView::event(QEvent* event)
{
    // Tab and Shift+Tab belong to the remote shell, not focus navigation;
    // keys the terminal handles are not taken by application shortcuts.
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) {
            keyPressEvent(ke);
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & (Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    event->accept();

    if (ctrl && shift && key == Qt::Key_C) {
        copySelection();
        return;
    }
    if ((ctrl && shift && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert)) {
        pasteClipboard();
        return;
    }
    if (shift && !ctrl && !alt && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
        && !m_emulator->isAlternateBuffer()) {
        const int page = std::max(1, m_emulator->visibleRows() - 1);
        scrollBy(key == Qt::Key_PageUp ? page : -page);
        return;
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock)
        return;

    scrollToBottom();
    // Typing ends a selection's highlight (the copied text stays copied).
    if (m_hasSelection)
        clearSelection();
    emit userInput();
    if (auto special = specialKey(key)) {
        m_emulator->keyInput(*special, shift || key == Qt::Key_Backtab, alt, ctrl);
        return;
    }
    if (ctrl || alt) {
        char32_t cp = 0;
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            cp = U'a' + static_cast<char32_t>(key - Qt::Key_A);
        else if (key >= 0x20 && key < 0x7F)
            cp = static_cast<char32_t>(key);
        if (cp >= U'a' && cp <= U'z') {
            m_emulator->charInput(cp, alt, ctrl);
            return;
        }
        if (ctrl && cp) {
            m_emulator->charInput(cp, alt, ctrl);
            return;
        }
        // Alt with anything but a letter: the usual meta prefix, so that
        // shell bindings such as Alt+. keep working.
        if (alt && !ctrl && !event->text().isEmpty()) {
            m_emulator->textInput(QStringLiteral("\x1b") + event->text());
            return;
        }
        return;
    }
    if (!event->text().isEmpty())
        m_emulator->textInput(event->text());
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_hardwareOnly && !event->commitString().isEmpty()) {
        scrollToBottom();
        emit userInput();
        m_emulator->textInput(event->commitString());
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle && m_emulator) {
        const int row = m_emulator->cursorRow() + m_scrollOffset;
        return QRectF(m_emulator->cursorColumn() * m_cell.width(), row * m_cell.height(), m_cell.width(),
                      m_cell.height())
            .toRect();
    }
    if (query == Qt::ImHints)
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhEmailCharactersOnly);
    return QWidget::inputMethodQuery(query);
}

TerminalView::Pos TerminalView::cellAt(const QPointF& p) const
{
    const int row = std::clamp(static_cast<int>(p.y() / m_cell.height()), 0, m_emulator->visibleRows() - 1);
    const int col = std::clamp(static_cast<int>(std::round(p.x() / m_cell.width())), 0, m_emulator->columns());
    return {topLine() + row, col};
}

bool TerminalView::reportMouse(const QMouseEvent* e) const
{
    return m_emulator->mouseMode() != 0 && !(e->modifiers() & Qt::ShiftModifier);
}

namespace {
int vtermButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (reportMouse(event)) {
        const int row = static_cast<int>(event->position().y() / m_cell.height());
        const int col = static_cast<int>(event->position().x() / m_cell.width());
        const auto m = event->modifiers();
        m_emulator->mouseMove(row, col, false, m & Qt::AltModifier, m & Qt::ControlModifier);
        if (int b = vtermButton(event->button()))
            m_emulator->mouseButton(b, true, false, m & Qt::AltModifier, m & Qt::ControlModifier);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A third click soon after a double click on the same row: the line.
        const Pos at = cellAt(event->position());
        if (m_lastDoubleClick.isValid() && m_lastDoubleClick.elapsed() < QApplication::doubleClickInterval()
            && at.line == m_doubleClickLine) {
            m_lastDoubleClick.invalidate();
            selectAbsolute(at.line, 0, at.line, m_emulator->columns());
            publishSelection();
            m_selecting = false;
            return;
        }
        m_selecting = true;
        m_anchor = m_head = at;
        if (m_hasSelection) {
            m_hasSelection = false;
            update();
        }
    } else if (event->button() == Qt::MiddleButton) {
        pasteSelection();
    }
}

void TerminalView::publishSelection()
{
    if (m_hasSelection)
        clipboardService()->setSelectionText(selectedText());
}

void TerminalView::pasteSelection()
{
    // The primary selection is pasted like any paste: bracketed and cleaned
    // when the remote asked for it.
    const QString text = clipboardService()->selectionText();
    if (text.isEmpty())
        return;
    scrollToBottom();
    emit userInput();
    m_emulator->paste(text);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    if (reportMouse(event)) {
        const int row = static_cast<int>(event->position().y() / m_cell.height());
        const int col = static_cast<int>(event->position().x() / m_cell.width());
        m_emulator->mouseMove(row, col, false, event->modifiers() & Qt::AltModifier,
                              event->modifiers() & Qt::ControlModifier);
        return;
    }
    if (!m_selecting)
        return;
    // Dragging past the edges scrolls through history.
    if (event->position().y() < 0)
        scrollBy(1);
    else if (event->position().y() > height())
        scrollBy(-1);
    const Pos head = cellAt(event->position());
    if (!(head == m_head)) {
        m_head = head;
        m_hasSelection = !(m_anchor == m_head);
        update();
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    if (reportMouse(event)) {
        if (int b = vtermButton(event->button()))
            m_emulator->mouseButton(b, false, false, event->modifiers() & Qt::AltModifier,
                                    event->modifiers() & Qt::ControlModifier);
        return;
    }
    // Selecting puts the text in the primary selection, as desktop
    // terminals do.
    if (m_selecting && event->button() == Qt::LeftButton)
        publishSelection();
    m_selecting = false;
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (reportMouse(event)) {
        mousePressEvent(event);
        return;
    }
    // A word: the run of non-blank characters under the pointer.
    const Pos at = cellAt(event->position() - QPointF(m_cell.width() / 2, 0));
    m_emulator->readLine(at.line, m_lineBuf);
    auto blank = [this](int c) {
        const char32_t ch = m_lineBuf[static_cast<size_t>(c)].ch;
        return ch == 0 || ch == U' ';
    };
    const int cols = static_cast<int>(m_lineBuf.size());
    int col = std::clamp(at.col, 0, cols - 1);
    m_lastDoubleClick.start();
    m_doubleClickLine = at.line;
    if (blank(col))
        return;
    int s = col;
    int e = col;
    while (s > 0 && !blank(s - 1))
        --s;
    while (e < cols && !blank(e))
        ++e;
    selectAbsolute(at.line, s, at.line, e);
    publishSelection();
    m_selecting = false;
    m_lastDoubleClick.start();
    m_doubleClickLine = at.line;
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    // Small deltas add up (high-resolution wheels, touchpads): 120 units
    // are one notch of three lines; a touchpad's pixel deltas count in
    // cell heights. Whole lines go out, the remainder waits.
    int lines = 0;
    if (!event->pixelDelta().isNull() && m_cell.height() > 0) {
        m_wheelPixels += event->pixelDelta().y();
        lines = static_cast<int>(m_wheelPixels / m_cell.height());
        m_wheelPixels -= lines * m_cell.height();
    } else {
        m_wheelAngle += event->angleDelta().y();
        lines = m_wheelAngle / 40;
        m_wheelAngle -= lines * 40;
    }
    event->accept();
    if (lines == 0)
        return;
    if (m_emulator->mouseMode() != 0 && !(event->modifiers() & Qt::ShiftModifier)) {
        // One wheel report per notch's worth of lines, as a real wheel sends.
        m_wheelReportLines += lines;
        const int reports = m_wheelReportLines / 3;
        m_wheelReportLines -= reports * 3;
        const int row = static_cast<int>(event->position().y() / m_cell.height());
        const int col = static_cast<int>(event->position().x() / m_cell.width());
        m_emulator->mouseMove(row, col, false, false, false);
        for (int i = 0; i < std::abs(reports); ++i)
            m_emulator->mouseButton(reports > 0 ? 4 : 5, true, false, false, false);
        return;
    }
    if (!m_emulator->isAlternateBuffer()) {
        scrollBy(lines);
        return;
    }
    // Full-screen programs without mouse reporting (less, man) scroll with
    // the arrow keys, as desktop terminals do for the wheel.
    const TerminalKey key = lines > 0 ? TerminalKey::arrowUp : TerminalKey::arrowDown;
    for (int i = 0; i < std::abs(lines); ++i)
        m_emulator->keyInput(key, false, false, false);
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_emulator->focusChanged(true);
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_emulator->focusChanged(false);
    update();
}

bool TerminalView::hasSelection() const
{
    return m_hasSelection;
}

void TerminalView::selectAbsolute(int startLine, int startCol, int endLine, int endCol)
{
    m_anchor = {startLine, startCol};
    m_head = {endLine, endCol};
    m_hasSelection = !(m_anchor == m_head);
    update();
}

void TerminalView::clearSelection()
{
    m_hasSelection = false;
    update();
}

QString TerminalView::selectedText() const
{
    if (!m_hasSelection)
        return QString();
    const Pos a = std::min(m_anchor, m_head);
    const Pos b = std::max(m_anchor, m_head);
    return m_emulator->textRange(a.line, a.col, b.line, b.col);
}

void TerminalView::copySelection()
{
    if (m_hasSelection)
        clipboardService()->setText(selectedText());
}

void TerminalView::pasteClipboard()
{
    const QString text = clipboardService()->text();
    if (text.isEmpty())
        return;
    scrollToBottom();
    emit userInput();
    m_emulator->paste(text);
}

} // namespace tarvik

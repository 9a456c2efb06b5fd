/*
 * Shows the emulator's grid in a widget and turns keys, mouse, wheel and input-method text into
 * emulator input. A change in the emulator reaches onEmulatorChanged, which schedules flushFrame;
 * that requests repaints, and paintEvent draws the rows through the renderer. m_scrollOffset
 * counts lines back into history and m_pan the columns and rows hidden when the grid is larger
 * than the widget. Painting and mouse handling must apply both in the same way. Selection and
 * search matches are kept in absolute buffer lines, so they do not depend on either.
 */
#include "features/terminal/presentation/terminal_view.h"

#include "core/platform/clipboard_service.h"
#include "core/theme/app_palette.h"
#include "features/terminal/presentation/terminal_key_map.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <optional>

namespace tarvik {

namespace {
// The shortest time between output frames, about 60 a second.
constexpr int kFrameMs = 16;

}

TerminalView::TerminalView(TerminalEmulator* emulator, QWidget* parent)
    : QWidget(parent),
      m_emulator(emulator),
      m_frameTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("TerminalView"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    // Qt does not clear the background first, so paintEvent has to fill the whole dirty area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Move events arrive while a button is held, which is enough for drags.
    setMouseTracking(false);
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &TerminalView::flushFrame);
    // Must run before the first change arrives, because onEmulatorChanged reads the elapsed time.
    m_sinceFrame.start();
    m_hbar = new QScrollBar(Qt::Horizontal, this);
    m_hbar->setObjectName(QStringLiteral("TerminalPanBar"));
    m_hbar->setFocusPolicy(Qt::NoFocus);
    m_hbar->hide();
    // Handles the user moving the bar; updateBar blocks this signal when it sets the value from
    // the code.
    connect(m_hbar, &QScrollBar::valueChanged, this, [this](int column) {
        if (column != m_pan.x()) {
            m_pan.setX(column);
            update();
        }
    });
    setFontSize(14.0);
    connect(m_emulator, &TerminalEmulator::changed, this, &TerminalView::onEmulatorChanged);
}

void TerminalView::setMinimumGrid(QSize grid)
{
    // At least one cell each way, so the grid size never reaches zero.
    grid = grid.expandedTo(QSize(1, 1));
    if (grid == m_minGrid)
        return;
    m_minGrid = grid;
    layoutGrid();
}

// The part of the grid that can be seen: what fits in the widget, limited to what the emulator
// really has.
QSize TerminalView::shownGrid() const
{
    return {std::min(m_fit.width(), m_emulator->columns()), std::min(m_fit.height(), m_emulator->visibleRows())};
}

// Pans by the least amount that brings the cursor into view. With 40 of 80 columns shown and no
// pan, a cursor at column 50 gives a pan of 50 - 40 + 1 = 11, showing columns 11 to 50.
void TerminalView::followCursor(bool cursorMoved)
{
    const QSize shown = shownGrid();
    QPoint pan = m_pan;
    // When the cursor has not moved, a pan the user chose with the scroll bar is kept.
    if (cursorMoved) {
        const int col = m_emulator->cursorColumn();
        const int row = m_emulator->cursorRow();
        if (col < pan.x())
            pan.setX(col);
        else if (col >= pan.x() + shown.width())
            pan.setX(col - shown.width() + 1);
        if (row < pan.y())
            pan.setY(row);
        else if (row >= pan.y() + shown.height())
            pan.setY(row - shown.height() + 1);
    }
    // Applied in both cases, since a resize can leave the old pan beyond the edge. 80 columns with
    // 40 shown allow 0 to 40.
    pan.setX(std::clamp(pan.x(), 0, std::max(0, m_emulator->columns() - shown.width())));
    pan.setY(std::clamp(pan.y(), 0, std::max(0, m_emulator->visibleRows() - shown.height())));
    if (pan != m_pan) {
        m_pan = pan;
        update();
    }
    updateBar();
}

void TerminalView::updateBar()
{
    const int hidden = m_emulator->columns() - shownGrid().width();
    // Without the blocker, setting a new range could move the bar's value and change the pan
    // through the valueChanged handler.
    const QSignalBlocker block(m_hbar);
    m_hbar->setRange(0, std::max(0, hidden));
    m_hbar->setPageStep(shownGrid().width());
    m_hbar->setValue(m_pan.x());
}

// Stores the size; it takes effect at the next layoutGrid.
void TerminalView::setFixedGrid(std::optional<QSize> grid)
{
    m_fixedGrid = grid;
}

// With layout false the emulator keeps its rows and columns until the next layoutGrid, though the
// cells already have their new size.
void TerminalView::setFontSize(double fontSize, bool layout)
{
    m_renderer.setFontSize(fontSize);
    m_cell = m_renderer.cellSize();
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
    // The attribute stops Qt from offering input-method text, and inputMethodEvent checks the flag
    // as well.
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

QSize TerminalView::sizeHint() const
{
    // Rounded up, so that a widget of this size holds 80 by 24 whole cells.
    return QSize(qCeil(80 * m_cell.width()), qCeil(24 * m_cell.height()));
}

void TerminalView::layoutGrid()
{
    // The cell size is a divisor below, so an unmeasured font must stop here.
    if (!m_emulator || m_cell.width() <= 0 || m_cell.height() <= 0)
        return;
    // A fixed grid ignores what fits in the widget. The pan still works if the emulator ends up
    // with a different size.
    if (m_fixedGrid) {
        m_fit = *m_fixedGrid;
        m_hbar->hide();
        m_emulator->resize(m_fixedGrid->width(), m_fixedGrid->height(), width(), height());
        followCursor(true);
        return;
    }
    // A box made for n cells can measure n − ε in floating point.
    constexpr double slack = 1e-6;
    // Without the slack, a quotient of 79.9999999 would be cut to 79 columns in a widget made for
    // 80.
    const int fitCols = std::max(1, static_cast<int>(width() / m_cell.width() + slack));
    // While columns are hidden a scroll bar takes a strip at the bottom.
    const bool bar = fitCols < m_minGrid.width();
    // The bar's height is taken off before rows are counted: 400 pixels with a bar of 16 and cells
    // of 20 give 19 rows, not 20.
    const int barHeight = bar ? m_hbar->sizeHint().height() : 0;
    const int fitRows = std::max(1, static_cast<int>((height() - barHeight) / m_cell.height() + slack));
    m_fit = QSize(fitCols, fitRows);
    m_hbar->setVisible(bar);
    if (bar)
        m_hbar->setGeometry(0, height() - barHeight, width(), barHeight);
    // The emulator gets at least the minimum grid, even if less fits. The difference is what m_pan
    // moves across.
    m_emulator->resize(std::max(fitCols, m_minGrid.width()), std::max(fitRows, m_minGrid.height()), width(),
                       height());
    // Treated as a cursor move, because a smaller view may have left the cursor outside.
    followCursor(true);
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
}

int TerminalView::topLine() const
{
    // The absolute line at the top of the screen, before the vertical pan is added: 1000 lines of
    // scrollback and an offset of 30 give 970.
    return m_emulator->scrollbackSize() - m_scrollOffset;
}

void TerminalView::scrollBy(int lines)
{
    // Positive counts go back into history. The offset stays between 0, the live screen, and the
    // oldest line.
    const int next = std::clamp(m_scrollOffset + lines, 0, m_emulator->scrollbackSize());
    if (next != m_scrollOffset) {
        m_scrollOffset = next;
        update();
    }
}

void TerminalView::revealLine(int line)
{
    const int rows = std::max(1, std::min(m_emulator->visibleRows(), shownGrid().height()));
    const int top = topLine() + m_pan.y();
    if (line >= top && line < top + rows)
        return;
    const int wantedTop = std::max(0, line - rows / 2);
    m_scrollOffset = std::clamp(m_emulator->scrollbackSize() - wantedTop, 0, m_emulator->scrollbackSize());
    update();
}

void TerminalView::setSearchMatches(QList<TerminalMatch> matches, int current)
{
    m_matches = std::move(matches);
    m_currentMatch = current;
    update();
}

void TerminalView::flashBell()
{
    if (m_flashing)
        return; // a burst of bells is one flash
    m_flashing = true;
    update();
    // Tied to this object, so the callback is dropped if the view is destroyed first.
    QTimer::singleShot(120, this, [this] {
        m_flashing = false;
        update();
    });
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
    // The offset is measured from the bottom, so it has to grow with each pushed line to keep the
    // same text in view: 30 becomes 35 after 5 lines, up to the size of the scrollback.
    const int pushed = m_emulator->scrolledSince(m_damage);
    // Reading history stays put while new output arrives.
    if (m_scrollOffset > 0)
        m_scrollOffset = std::min(m_scrollOffset + pushed, m_emulator->scrollbackSize());
    // Further changes before the frame join the one already scheduled.
    if (m_framePending)
        return;
    m_framePending = true;
    // Waits for the rest of the interval: 10 ms after the last frame it is 6 ms, and after a quiet
    // spell 0.
    m_frameTimer->start(std::max<int>(0, kFrameMs - static_cast<int>(m_sinceFrame.elapsed())));
}

void TerminalView::flushFrame()
{
    // Cleared first, so that a change from here on can schedule the next frame.
    m_framePending = false;
    m_sinceFrame.restart();
    const std::vector<bool> damaged = m_emulator->damagedSince(m_damage);
    const QPoint cursor(m_emulator->cursorColumn(), m_emulator->cursorRow());
    const QPoint panBefore = m_pan;
    followCursor(cursor != m_lastCursor);
    m_lastCursor = cursor;
    // Damage is given in rows of the live screen. Scrolled back or freshly panned, those no longer
    // match what the widget shows, so everything is repainted, as it is while a selection is
    // active.
    if (m_scrollOffset > 0 || m_selection.isActive() || m_pan != panBefore) {
        update();
        return;
    }
    const int h = qCeil(m_cell.height());
    for (size_t r = 0; r < damaged.size();) {
        if (!damaged[r]) {
            ++r;
            continue;
        }
        // Neighbouring damaged rows are joined into one rectangle.
        size_t end = r;
        while (end < damaged.size() && damaged[end])
            ++end;
        // Screen rows to the rows shown (the pan may hide some).
        const int y0 = static_cast<int>((static_cast<int>(r) - m_pan.y()) * m_cell.height());
        // Goes one cell further than the last damaged row, so cutting to whole pixels cannot leave
        // a strip unpainted. For rows 3 and 4 at a height of 20, the area runs from 60 to 120.
        const int y1 = static_cast<int>((static_cast<int>(end) - m_pan.y()) * m_cell.height()) + h;
        // Rows wholly above the pan need no repaint.
        if (y1 > 0)
            update(QRect(0, y0, width(), y1 - y0));
        r = end;
    }
}

void TerminalView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const TerminalTheme theme = QuillfenTerminalTheme::terminalTheme();
    const QRect dirty = event->rect();
    // The renderer skips backgrounds of this colour, so the choice here must match its base
    // colour.
    p.fillRect(dirty, m_emulator->reverseScreen() ? theme.foreground : theme.background);
    const int rows = std::min(m_emulator->visibleRows() - m_pan.y(), shownGrid().height());
    // Limits the work to rows the dirty rectangle touches.
    const int first = std::max(0, static_cast<int>(dirty.top() / m_cell.height()));
    const int last = std::min(rows - 1, static_cast<int>(dirty.bottom() / m_cell.height()));
    // An outline cursor when unfocused or when no session is live.
    const bool focused = hasFocus() && m_sessionActive;
    // Panned: the rows are drawn shifted left by the hidden columns.
    if (m_pan.x() > 0) {
        // Set before the shift, because the dirty rectangle is in widget coordinates.
        p.setClipRect(dirty);
        p.translate(-m_pan.x() * m_cell.width(), 0);
    }
    for (int row = first; row <= last; ++row)
        m_renderer.paintRow(p, *m_emulator, topLine() + m_pan.y() + row, row, theme, focused, m_selection);
    // Comes after the rows, so the translucent highlights lie over the text, and inside the same
    // horizontal shift.
    paintSearchMatches(p, first, last);
    if (m_flashing)
        p.fillRect(dirty, withAlpha(theme.foreground, 70));
}

void TerminalView::paintSearchMatches(QPainter& p, int firstRow, int lastRow)
{
    if (m_matches.isEmpty() || lastRow < firstRow)
        return;
    // The visible range in absolute lines, the unit the matches use.
    const int firstLine = topLine() + m_pan.y() + firstRow;
    const int lastLine = topLine() + m_pan.y() + lastRow;
    // The first match that reaches the rows shown (matches are in order).
    auto it = std::lower_bound(m_matches.cbegin(), m_matches.cend(), firstLine,
                               [](const TerminalMatch& m, int line) { return m.endLine < line; });
    const QColor all = withAlpha(AppColors::warning(), 80);
    const QColor current = withAlpha(AppColors::accent(), 150);
    const int cols = m_emulator->columns();
    // Ordered matches let the loop stop at the first one that starts below the rows shown.
    for (; it != m_matches.cend() && it->startLine <= lastLine; ++it) {
        const bool isCurrent = (it - m_matches.cbegin()) == m_currentMatch;
        for (int line = std::max(it->startLine, firstLine); line <= std::min(it->endLine, lastLine); ++line) {
            const int from = line == it->startLine ? it->startCol : 0;
            const int to = line == it->endLine ? it->endCol : cols;
            const int row = line - topLine() - m_pan.y();
            const QRectF box(from * m_cell.width(), row * m_cell.height(), (to - from) * m_cell.width(),
                             m_cell.height());
            p.fillRect(box, isCurrent ? current : all);
            if (isCurrent) {
                p.setPen(AppColors::accent());
                // Inset by half a pixel, so the outline stays inside the highlighted box.
                p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
    }
}

bool TerminalView::event(QEvent* event)
{
    // Tab and Shift+Tab belong to the remote shell, not focus navigation;
    // keys the terminal handles are not taken by application shortcuts.
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) {
            // Called directly, because QWidget::event would use the key to move the focus.
            keyPressEvent(ke);
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Everything is terminal input except the screen's own shortcuts.
        auto* ke = static_cast<QKeyEvent*>(event);
        // A key listed in m_appShortcuts goes to the base class without being accepted here, which
        // leaves the shortcut free to act.
        const QKeySequence pressed(ke->keyCombination());
        for (const QKeySequence& s : std::as_const(m_appShortcuts))
            if (s.matches(pressed) == QKeySequence::ExactMatch)
                return QWidget::event(event);
        // Accepting the override makes Qt deliver the key as an ordinary press instead of
        // triggering a shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Works in two steps. Actions the view handles itself return from the first switch, leaving scroll
// position and selection for them to manage; the rest is input for the emulator, sent by the
// second.
void TerminalView::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    using Kind = TerminalKeyAction::Kind;
    const TerminalKeyAction action =
        mapTerminalKey(event->key(), event->modifiers(), event->text(), m_emulator->isAlternateBuffer());
    switch (action.kind) {
    case Kind::ignored: return;
    case Kind::copy: copySelection(); return;
    case Kind::paste: pasteClipboard(); return;
    case Kind::scrollPageUp:
    case Kind::scrollPageDown: {
        // One row less than a screen, so a line of context remains: 24 rows scroll by 23.
        const int page = std::max(1, m_emulator->visibleRows() - 1);
        scrollBy(action.kind == Kind::scrollPageUp ? page : -page);
        return;
    }
    default: break;
    }
    // Input goes to the live screen, so the view returns there first and the user sees the effect.
    scrollToBottom();
    // Typing ends a selection's highlight (the copied text stays copied).
    if (m_selection.isActive())
        clearSelection();
    // Emitted before the input itself, here and in the paste and input-method paths.
    emit userInput();
    switch (action.kind) {
    case Kind::key: m_emulator->keyInput(action.key, action.shift, action.alt, action.ctrl); break;
    case Kind::character: m_emulator->charInput(action.character, action.alt, action.ctrl); break;
    case Kind::text: m_emulator->textInput(action.text); break;
    default: break;
    }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    // Acts on committed text; text still being composed is not sent.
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
        // Scrolling back moves the cursor's line down in the widget: row 5 with an offset of 3
        // appears at row 8, less the pan.
        const int row = m_emulator->cursorRow() + m_scrollOffset - m_pan.y();
        return QRectF((m_emulator->cursorColumn() - m_pan.x()) * m_cell.width(), row * m_cell.height(),
                      m_cell.width(), m_cell.height())
            .toRect();
    }
    if (query == Qt::ImHints)
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhEmailCharactersOnly);
    return QWidget::inputMethodQuery(query);
}

// Gives a boundary between cells, not a cell. The column is rounded: at a width of 8, x = 11 gives
// 1 and x = 13 gives 2. It can equal the number of columns, which is the boundary after the last
// cell.
TerminalCellPos TerminalView::cellAt(const QPointF& p) const
{
    const int row = std::clamp(static_cast<int>(p.y() / m_cell.height()) + m_pan.y(), 0, m_emulator->visibleRows() - 1);
    const int col =
        std::clamp(static_cast<int>(std::round(p.x() / m_cell.width())) + m_pan.x(), 0, m_emulator->columns());
    return {topLine() + row, col};
}

// Holding Shift bypasses mouse reporting, so text can be selected while a program has the mouse.
bool TerminalView::reportMouse(const QMouseEvent* e) const
{
    return m_emulator->mouseMode() != 0 && !(e->modifiers() & Qt::ShiftModifier);
}

namespace {
// Returns 0 for buttons that are not reported; callers test for it. wheelEvent uses 4 and 5 for
// the wheel.
int vtermButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}
} // namespace

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (reportMouse(event)) {
        const int row = static_cast<int>(event->position().y() / m_cell.height()) + m_pan.y();
        // Cut down rather than rounded as in cellAt, since a report names the cell under the
        // pointer.
        const int col = static_cast<int>(event->position().x() / m_cell.width()) + m_pan.x();
        const auto m = event->modifiers();
        // The position goes first, because mouseButton carries none.
        m_emulator->mouseMove(row, col, false, m & Qt::AltModifier, m & Qt::ControlModifier);
        if (int b = vtermButton(event->button()))
            m_emulator->mouseButton(b, true, false, m & Qt::AltModifier, m & Qt::ControlModifier);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A third click soon after a double click on the same row: the line.
        const TerminalCellPos at = cellAt(event->position());
        if (m_lastDoubleClick.isValid() && m_lastDoubleClick.elapsed() < QApplication::doubleClickInterval()
            && at.line == m_doubleClickLine) {
            // Used up here, so a fourth click starts an ordinary selection.
            m_lastDoubleClick.invalidate();
            // Ending at the column count takes in the last cell.
            selectAbsolute(at.line, 0, at.line, m_emulator->columns());
            publishSelection();
            m_selecting = false;
            return;
        }
        m_selecting = true;
        // begin empties the selection, so a repaint is needed if an old highlight was showing.
        const bool had = m_selection.isActive();
        m_selection.begin(at);
        if (had)
            update();
    } else if (event->button() == Qt::MiddleButton) {
        pasteSelection();
    } else if (event->button() == Qt::RightButton) {
        emit contextMenuRequested(event->position().toPoint());
    }
}

// A click without a drag selects nothing and so leaves the primary selection as it was.
void TerminalView::publishSelection()
{
    if (m_selection.isActive())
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
        const int row = static_cast<int>(event->position().y() / m_cell.height()) + m_pan.y();
        const int col = static_cast<int>(event->position().x() / m_cell.width()) + m_pan.x();
        m_emulator->mouseMove(row, col, false, event->modifiers() & Qt::AltModifier,
                              event->modifiers() & Qt::ControlModifier);
        return;
    }
    // Set by a press that starts a selection; other moves are ignored.
    if (!m_selecting)
        return;
    // Dragging past the edges scrolls through history.
    if (event->position().y() < 0)
        scrollBy(1);
    else if (event->position().y() > height())
        scrollBy(-1);
    // Taken after the scrolling above, so the head lands on the line just brought into view.
    // cellAt clamps a pointer outside the widget to the edge row.
    if (m_selection.extendTo(cellAt(event->position())))
        update();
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
    // Cleared for other buttons too, so the drag ends at the first release handled here.
    m_selecting = false;
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (reportMouse(event)) {
        // Qt sends this event in place of the second press, so it is passed on as a press for the
        // program to see both clicks.
        mousePressEvent(event);
        return;
    }
    // A word: the run of non-blank characters under the pointer.
    const TerminalCellPos at = cellAt(event->position() - QPointF(m_cell.width() / 2, 0));
    m_emulator->readLine(at.line, m_lineBuf);
    // Started even when the click hits a blank, so a third click can still select the line.
    m_lastDoubleClick.start();
    m_doubleClickLine = at.line;
    const auto word = TerminalSelection::wordAt(m_lineBuf, at.col);
    if (!word)
        return;
    selectAbsolute(at.line, word->first, at.line, word->second);
    publishSelection();
    // Keeps small movements before the release from changing the selected word.
    m_selecting = false;
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    // Small deltas add up (high-resolution wheels, touchpads): 120 units
    // are one notch of three lines; a touchpad's pixel deltas count in
    // cell heights. Whole lines go out, the remainder waits.
    int lines = 0;
    if (!event->pixelDelta().isNull() && m_cell.height() > 0) {
        m_wheelPixels += event->pixelDelta().y();
        // With cells 20 high, three deltas of 8 make 24: one line goes out and 4 pixels stay for
        // later.
        lines = static_cast<int>(m_wheelPixels / m_cell.height());
        m_wheelPixels -= lines * m_cell.height();
    } else {
        m_wheelAngle += event->angleDelta().y();
        // 40 units to a line: a delta of 60 gives one line and leaves 20. Division cuts toward
        // zero, so the remainder keeps its sign when scrolling down.
        lines = m_wheelAngle / 40;
        m_wheelAngle -= lines * 40;
    }
    event->accept();
    if (lines == 0)
        return;
    if (m_emulator->mouseMode() != 0 && !(event->modifiers() & Qt::ShiftModifier)) {
        // One wheel report per notch's worth of lines, as a real wheel sends.
        m_wheelReportLines += lines;
        // Lines are turned back into notches, with their own remainder, so slow scrolling still
        // adds up to a report.
        const int reports = m_wheelReportLines / 3;
        m_wheelReportLines -= reports * 3;
        const int row = static_cast<int>(event->position().y() / m_cell.height()) + m_pan.y();
        const int col = static_cast<int>(event->position().x() / m_cell.width()) + m_pan.x();
        m_emulator->mouseMove(row, col, false, false, false);
        // The sign picks the button, 4 for up and 5 for down; a press is sent without a release.
        for (int i = 0; i < std::abs(reports); ++i)
            m_emulator->mouseButton(reports > 0 ? 4 : 5, true, false, false, false);
        return;
    }
    // The normal buffer scrolls through its own history, and the program is not told.
    if (!m_emulator->isAlternateBuffer()) {
        scrollBy(lines);
        return;
    }
    // Full-screen programs without mouse reporting (less, man) scroll with
    // the arrow keys, as desktop terminals do for the wheel.
    const TerminalKey key = lines > 0 ? TerminalKey::arrowUp : TerminalKey::arrowDown;
    // One arrow key press for each line.
    for (int i = 0; i < std::abs(lines); ++i)
        m_emulator->keyInput(key, false, false, false);
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_emulator->focusChanged(true);
    // The cursor changes between block and outline with the focus.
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
    return m_selection.isActive();
}

void TerminalView::selectAbsolute(int startLine, int startCol, int endLine, int endCol)
{
    m_selection.select({startLine, startCol}, {endLine, endCol});
    update();
}

void TerminalView::selectAll()
{
    // From the oldest line of the scrollback to the end of the last line. The text also goes to
    // the primary selection, as after a drag.
    selectAbsolute(0, 0, m_emulator->lineCount() - 1, m_emulator->columns());
    publishSelection();
}

void TerminalView::clearSelection()
{
    m_selection.clear();
    update();
}

QString TerminalView::selectedText() const
{
    return m_selection.text(*m_emulator);
}

// Writes to the ordinary clipboard, separate from the primary selection that publishSelection
// fills.
void TerminalView::copySelection()
{
    if (m_selection.isActive())
        clipboardService()->setText(selectedText());
}

void TerminalView::pasteClipboard()
{
    const QString text = clipboardService()->text();
    // An empty clipboard neither scrolls the view nor counts as user input.
    if (text.isEmpty())
        return;
    scrollToBottom();
    emit userInput();
    m_emulator->paste(text);
}

} // namespace tarvik

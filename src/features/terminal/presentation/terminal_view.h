#pragma once

#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/domain/terminal_search.h"
#include "features/terminal/presentation/terminal_renderer.h"
#include "features/terminal/presentation/terminal_selection.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPainter;
class QScrollBar;
class QTimer;

namespace tarvik {

// Draws one TerminalEmulator (through TerminalRenderer) and turns keyboard
// (through mapTerminalKey) and mouse input into its input calls. Lays the emulator out to the whole cells that fit
// (firing its resize callback), repaints damaged rows at most once per frame, keeps a selection (Ctrl+Shift+C copies,
// Ctrl+Shift+V and Shift+Insert paste), scrolls back with the wheel and Shift+PageUp/PageDown, and forwards the mouse
// to the remote program when it asked for it (Shift keeps selecting).
//
// The emulator is never smaller than the minimum grid (the PTY's minimum
// size): in a window too small for it the view shows a part of the screen
// and pans, following the cursor when it moves out of sight, with a
// horizontal scroll bar while columns are hidden. What the remote draws is
// what the user can reach.
class TerminalView : public QWidget {
    Q_OBJECT
public:
    // Key sequences the screen around the view handles itself (its own
    // shortcuts): they are not taken as terminal input.
    void setAppShortcuts(QList<QKeySequence> shortcuts) { m_appShortcuts = std::move(shortcuts); }
    explicit TerminalView(TerminalEmulator* emulator, QWidget* parent = nullptr);

    TerminalEmulator* emulator() const { return m_emulator; }
    // With `layout` false the grid keeps its size until updateGrid(), so a
    // caller changing font and geometry together resizes the emulator once.
    void setFontSize(double fontSize, bool layout = true);
    // A fixed grid (the fixed 80 × 60 mode) instead of as many whole cells
    // as fit; std::nullopt returns to fitting.
    void setFixedGrid(std::optional<QSize> grid);
    // Resizes the emulator to the grid for the current font and geometry.
    void updateGrid() { layoutGrid(); }
    // The smallest grid the emulator takes (columns, rows), whatever fits.
    void setMinimumGrid(QSize grid);
    // The part of the screen shown: the first column and row, and how many.
    QPoint pan() const { return m_pan; }
    QSize shownGrid() const;
    QScrollBar* horizontalBar() const { return m_hbar; }
    double fontSize() const { return m_renderer.fontSize(); }
    QSizeF cellSize() const { return m_cell; }
    // No system text input (input methods off): keys only.
    void setHardwareKeysOnly(bool on);
    // With no live session behind it the cursor is drawn as an outline,
    // focused or not, so the screen does not look ready for typing.
    void setSessionActive(bool active);
    bool sessionActive() const { return m_sessionActive; }
    bool hardwareKeysOnly() const { return m_hardwareOnly; }

    // Lines scrolled back from the bottom (0 = following the output).
    int scrollOffset() const { return m_scrollOffset; }
    void scrollBy(int lines);
    void scrollToBottom();
    // Scrolls so the absolute `line` is in view (near the middle when it
    // was not).
    void revealLine(int line);
    // Search matches drawn over the text, `current` (an index, or -1)
    // stronger than the rest; top to bottom.
    void setSearchMatches(QList<TerminalMatch> matches, int current);
    // The visual bell: the screen flashes for a moment.
    void flashBell();
    bool isFlashing() const { return m_flashing; }
    const QList<TerminalMatch>& searchMatches() const { return m_matches; }

    // Selection in absolute lines of the emulator's active buffer.
    bool hasSelection() const;
    QString selectedText() const;
    void selectAbsolute(int startLine, int startCol, int endLine, int endCol);
    // Everything in the active buffer, scrollback included.
    void selectAll();
    void clearSelection();
    void copySelection();
    void pasteClipboard();
    // Middle click: the primary selection, through the same paste safety.
    void pasteSelection();

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void userInput();
    // A right click (Shift+right click while a program has the mouse), at
    // a point of the view.
    void contextMenuRequested(QPoint at);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void paintSearchMatches(QPainter& p, int firstRow, int lastRow);
    QList<QKeySequence> m_appShortcuts;
    void onEmulatorChanged();
    void flushFrame();
    void layoutGrid();
    int topLine() const;
    // Keeps the pan inside the screen and, when the cursor moved, on it.
    void followCursor(bool cursorMoved);
    void updateBar();
    TerminalCellPos cellAt(const QPointF& p) const;
    bool reportMouse(const QMouseEvent* e) const;
    void publishSelection();

    QPointer<TerminalEmulator> m_emulator;
    TerminalRenderer m_renderer;
    std::optional<QSize> m_fixedGrid;
    QSize m_minGrid{1, 1};
    // Whole cells that fit in the widget (the bar's strip left out).
    QSize m_fit{1, 1};
    QPoint m_pan{0, 0};
    QPoint m_lastCursor{-1, -1};
    QScrollBar* m_hbar = nullptr;
    QSizeF m_cell;
    bool m_hardwareOnly = false;
    bool m_sessionActive = true;
    QElapsedTimer m_lastDoubleClick;
    int m_doubleClickLine = -1;
    // Wheel movement not yet worth a whole line (or a whole report).
    int m_wheelAngle = 0;
    double m_wheelPixels = 0;
    int m_wheelReportLines = 0;
    int m_scrollOffset = 0;
    bool m_selecting = false;
    TerminalSelection m_selection;
    // What this view has seen of the emulator's changes (another view or a
    // preview of the same emulator keeps its own).
    DamageCursor m_damage;
    bool m_framePending = false;
    QElapsedTimer m_sinceFrame;
    QTimer* m_frameTimer;
    TerminalLine m_lineBuf;
    QList<TerminalMatch> m_matches;
    int m_currentMatch = -1;
    bool m_flashing = false;
};

} // namespace tarvik

#pragma once

#include <optional>

#include "features/terminal/presentation/terminal_colors.h"
#include "features/terminal/domain/terminal_emulator.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QRawFont>
#include <QWidget>

#include <array>

class QTimer;

namespace tarvik {

// Draws one TerminalEmulator and turns keyboard and mouse input into its
// input calls. Lays the emulator out to the whole cells that fit (firing its
// resize callback), repaints damaged rows at most once per frame, keeps a
// selection (Ctrl+Shift+C copies, Ctrl+Shift+V and Shift+Insert paste),
// scrolls back with the wheel and Shift+PageUp/PageDown, and forwards the
// mouse to the remote program when it asked for it (Shift keeps selecting).
class TerminalView : public QWidget {
    Q_OBJECT
public:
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
    double fontSize() const { return m_fontSize; }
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

    // Selection in absolute lines of the emulator's active buffer.
    bool hasSelection() const;
    QString selectedText() const;
    void selectAbsolute(int startLine, int startCol, int endLine, int endCol);
    void clearSelection();
    void copySelection();
    void pasteClipboard();
    // Middle click: the primary selection, through the same paste safety.
    void pasteSelection();

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void userInput();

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
    struct Pos {
        int line = 0;
        int col = 0;
        bool operator==(const Pos&) const = default;
        bool operator<(const Pos& o) const { return line != o.line ? line < o.line : col < o.col; }
    };
    void onEmulatorChanged();
    void flushFrame();
    void layoutGrid();
    int topLine() const;
    Pos cellAt(const QPointF& p) const;
    bool reportMouse(const QMouseEvent* e) const;
    bool isSelected(int line, int col) const;
    void paintRow(QPainter& p, int row, const TerminalTheme& theme);
    quint32 glyphFor(int variant, char32_t ch);
    void publishSelection();

    QPointer<TerminalEmulator> m_emulator;
    double m_fontSize = 14.0;
    std::optional<QSize> m_fixedGrid;
    QFont m_fonts[4];
    QRawFont m_raw[4];
    std::array<std::array<quint32, 128>, 4> m_asciiGlyphs{};
    QHash<quint64, quint32> m_glyphCache;
    QSizeF m_cell;
    double m_ascent = 0;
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
    bool m_hasSelection = false;
    Pos m_anchor;
    Pos m_head;
    bool m_framePending = false;
    QElapsedTimer m_sinceFrame;
    QTimer* m_frameTimer;
    // Reused for every painted row (a paint is on the hot path).
    TerminalLine m_lineBuf;
    struct ResolvedColors {
        QColor fg, bg;
    };
    std::vector<ResolvedColors> m_colorBuf;
};

} // namespace tarvik

#pragma once

#include "features/terminal/domain/terminal_cell.h"
#include "features/terminal/domain/terminal_screen.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct VTerm;
struct VTermState;

namespace tarvik {

// Special keys the emulator encodes (the on-screen keyboard's set, plus
// Insert and F1–F12 for physical keyboards).
enum class TerminalKey {
    escape,
    tab,
    enter,
    backspace,
    del,
    home,
    end,
    pageUp,
    pageDown,
    arrowUp,
    arrowDown,
    arrowLeft,
    arrowRight,
    space,
    insert,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12
};


// A VT/xterm terminal: libvterm parses the stream and keeps the terminal's
// state; the cells live in our TerminalScreen. Main and alternate screens, 10000
// lines of scrollback, 80 × 24 at construction. No widget: the view reads
// cells and follows `changed`.
//
// Everything the emulator produces (typed input, pastes, replies to the
// remote program) goes to the output callback as bytes. The remote program's
// title comes through the title callback. The resize callback fires when the
// size in cells changes.
class TerminalEmulator : public QObject {
    Q_OBJECT
public:
    using OutputFn = std::function<void(const QByteArray&)>;
    using ResizeFn = std::function<void(int cols, int rows, int pixelWidth, int pixelHeight)>;
    using TitleFn = std::function<void(const QString&)>;

    static constexpr int scrollbackLimit = 10000;
    // Lines kept above the screen from now on (the oldest beyond it go).
    void setScrollbackLimit(int lines);
    void clearScrollback();
    // A full reset, as RIS: modes, character sets and colours back to their
    // start, the screen cleared, the cursor home; the scrollback stays.
    void resetTerminal();

    TerminalEmulator(OutputFn output, ResizeFn resize, TitleFn title, QObject* parent = nullptr);
    ~TerminalEmulator() override;

    // Remote output.
    void write(const QString& text);
    void writeBytes(const QByteArray& bytes);

    // User input; each call produces at most one output callback.
    void textInput(const QString& text);
    // Bracketed (ESC[200~ … ESC[201~) when the remote enabled it; then the
    // text's own control characters (ESC included) are removed so nothing can
    // end the bracket early. Otherwise sent unchanged.
    void paste(const QString& text);
    void keyInput(TerminalKey key, bool shift, bool alt, bool ctrl);
    void charInput(char32_t codePoint, bool alt, bool ctrl);

    // Mouse reporting (only when the remote asked for it, see mouseMode()).
    // Rows and columns are 0-based cells of the visible screen.
    void mouseMove(int row, int col, bool shift, bool alt, bool ctrl);
    void mouseButton(int button, bool pressed, bool shift, bool alt, bool ctrl);
    int mouseMode() const { return m_mouseMode; }
    void focusChanged(bool focused);

    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);
    int columns() const { return m_cols; }
    int visibleRows() const { return m_rows; }

    // Buffer reading. Absolute line indexes count from the oldest kept line
    // of the active buffer (the alternate screen has no scrollback).
    bool isAlternateBuffer() const { return m_screen.isAlternate(); }
    int lineCount() const;
    int scrollbackSize() const;
    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return m_cursorVisible; }
    bool reverseScreen() const { return m_reverseScreen; }
    QString lineText(int absoluteLine) const;
    // The last `limit` characters of text as the terminal shows it, oldest
    // first: every line the program wrote once (rows the terminal wrapped
    // joined again, trailing blanks dropped), up to the cursor or the last
    // row with text; the alternate screen when it is shown.
    QString recentText(qsizetype limit) const;
    // Fills `out` with exactly columns() cells of an absolute line.
    void readLine(int absoluteLine, TerminalLine& out) const;
    // Text between two absolute (line, column) positions, inclusive of the
    // start and exclusive of the end; lines joined with "\n", trailing
    // blanks of each line dropped.
    QString textRange(int startLine, int startCol, int endLine, int endCol) const;

    // Modes the remote program switched on (read by probing libvterm).
    bool cursorKeyMode() const;
    bool newLineMode() const;
    bool bracketedPasteMode() const;
    // True while the output callback runs with what the user typed or
    // pasted (keys, text, a paste), false for the terminal's own answers.
    bool isProducingUserInput() const { return m_userInput; }

    // Rows of the visible screen changed (every row a scroll moved), and
    // lines pushed into the scrollback, since the reader holding `cursor`
    // last asked: each view and preview keeps its own cursor, so one never
    // takes another's repaints.
    std::vector<bool> damagedSince(DamageCursor& cursor) { return m_screen.damagedSince(cursor); }
    int scrolledSince(DamageCursor& cursor) { return m_screen.scrolledSince(cursor); }
    // The same for one built-in reader (tests and tools).
    std::vector<bool> takeDamagedRows();
    int takeScrolledLines();

signals:
    // After every change of the screen model (once per write).
    void changed();
    // The remote rang the bell (BEL) in the last write (once per write).
    void bell();

private:
    friend struct VTermCallbacks;
    void feed(const char* data, size_t len);
    void flushOutput();
    QByteArray probe(const std::function<void()>& action) const;
    void emitOutput(const QByteArray& bytes);
    // Output the user made (keys, text, pastes), as opposed to answers.
    void emitUserOutput(const QByteArray& bytes);

    OutputFn m_output;
    ResizeFn m_resize;
    bool m_bellPending = false;
    bool m_userInput = false;
    TitleFn m_title;
    TerminalScreen m_screen;
    VTerm* m_vt = nullptr;
    VTermState* m_state = nullptr;
    int m_cols = 80;
    int m_rows = 24;
    bool m_cursorVisible = true;
    bool m_reverseScreen = false;
    int m_mouseMode = 0;
    QByteArray m_heldBack;
    QByteArray m_titleBuffer;
    mutable QByteArray m_pendingOutput;
    mutable bool m_capturing = false;
};

} // namespace tarvik

#pragma once

// Turns an arbitrary byte string into a sequence of operations on a
// TerminalEmulator: remote output in chunks of any size, resizes down to the
// smallest size the emulator accepts, keys, characters, mouse, paste, focus
// and every reader. Shared by the fuzz target and the test that replays the
// inputs the fuzzer kept, so a regression input means the same thing to both.
// Nothing is filtered: any byte string is a valid program.

#include "features/terminal/domain/terminal_emulator.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace tarvik::fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    QByteArray bytes(size_t n)
    {
        n = std::min(n, m_size - m_pos);
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(n));
        m_pos += n;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

inline void readEverything(const TerminalEmulator& e)
{
    TerminalLine line;
    const int lines = e.lineCount();
    // The visible screen and a few lines of scrollback: enough to walk every
    // reader without making each run quadratic in the scrollback.
    for (int l = std::max(0, lines - e.visibleRows() - 4); l < lines; ++l) {
        e.readLine(l, line);
        (void)e.lineText(l);
    }
    (void)e.textRange(std::max(0, lines - 3), 3, lines - 1, e.columns());
    (void)e.cursorRow();
    (void)e.cursorColumn();
    (void)e.cursorKeyMode();
    (void)e.bracketedPasteMode();
    (void)e.newLineMode();
}

// What the emulator answered is well formed: no control sequence it sent
// carries a negative number (a position report and a mouse report once did).
// Only its answers are checked, not what the user typed.
inline bool answersAreSound(const QByteArray& output)
{
    for (qsizetype at = output.indexOf("\x1b["); at >= 0; at = output.indexOf("\x1b[", at + 2)) {
        for (qsizetype i = at + 2; i < output.size(); ++i) {
            const char c = output.at(i);
            if (c == '-')
                return false;
            if (c >= 0x40 && c <= 0x7e)
                break;
        }
    }
    return true;
}

// Runs the operations `data` encodes against `e`. `answering`, when given,
// is true while the emulator's output is its own answer (to remote output or
// a mouse event) and false while it is what the user typed or pasted.
inline void runOperations(TerminalEmulator& e, const uint8_t* data, size_t size, bool* answering = nullptr)
{
    ByteReader in(data, size);
    while (!in.atEnd()) {
        const uint8_t op = in.byte();
        if (answering)
            *answering = op % 12 <= 4 || op % 12 == 8;
        switch (op % 12) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: { // remote output, mostly
            const size_t n = 1 + in.byte() + (op & 0x80 ? 256u * in.byte() : 0u);
            e.writeBytes(in.bytes(n));
            break;
        }
        case 5: { // resize, down to one cell
            const int cols = 1 + in.byte() % 160;
            const int rows = 1 + in.byte() % 60;
            e.resize(cols, rows);
            break;
        }
        case 6: {
            const uint8_t k = in.byte();
            const uint8_t m = in.byte();
            e.keyInput(static_cast<TerminalKey>(k % (static_cast<int>(TerminalKey::f12) + 1)), m & 1, m & 2, m & 4);
            break;
        }
        case 7: {
            const char32_t cp = (static_cast<char32_t>(in.byte()) << 8 | in.byte()) % 0x110000;
            const uint8_t m = in.byte();
            e.charInput(cp, m & 1, m & 2);
            break;
        }
        case 8: {
            const int row = in.byte() - 8;
            const int col = in.byte() - 8;
            const uint8_t m = in.byte();
            if (m & 8)
                e.mouseButton(1 + m % 5, m & 16, m & 1, m & 2, m & 4);
            else
                e.mouseMove(row, col, m & 1, m & 2, m & 4);
            break;
        }
        case 9: e.paste(QString::fromUtf8(in.bytes(in.byte()))); break;
        case 10: e.focusChanged(in.byte() & 1); break;
        case 11:
            readEverything(e);
            (void)e.takeDamagedRows();
            (void)e.takeScrolledLines();
            break;
        }
    }
    readEverything(e);
}

} // namespace tarvik::fuzz

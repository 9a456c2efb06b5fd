#pragma once

#include "features/terminal/domain/terminal_emulator.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QPushButton;
class QVBoxLayout;

namespace tarvik {

// One press on the on-screen keyboard: a special key, or the characters of a
// character key, with the latches as they were.
struct OskInput {
    std::optional<TerminalKey> key;
    QList<char32_t> codePoints;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// A terminal keyboard for touch screens: Esc, Tab, Home, End, PgUp, PgDn,
// Del, arrows and one-shot Ctrl, Alt and Shift latches, in a letters and a
// symbols layer. Keys never take the keyboard focus; each press goes to
// `onInput` (the first emitted input after latching carries the latches and
// releases them).
class TerminalOsk : public QWidget {
    Q_OBJECT
public:
    TerminalOsk(std::function<void(const OskInput&)> onInput, std::function<void()> onSystemKeyboard,
                QWidget* parent = nullptr);

    bool shiftLatched() const { return m_shift; }
    bool ctrlLatched() const { return m_ctrl; }
    bool altLatched() const { return m_alt; }
    bool symbolsLayer() const { return m_symbols; }

    void tapKey(TerminalKey key);
    void tapText(const QString& text);
    // The key whose object name is "OskKey:<name>" (its label, or the icon
    // key's name: up, down, left, right, keyboard, layer, space, enter).
    QPushButton* key(const QString& name) const;

private:
    void emitInput(OskInput input);
    void rebuild();
    QPushButton* addKey(QGridLayout* row, int column, int span, const QString& name, const QString& label,
                        const QString& icon, const QString& tooltip, bool active, int height,
                        std::function<void()> action);

    std::function<void(const OskInput&)> m_onInput;
    std::function<void()> m_onSystemKeyboard;
    bool m_shift = false;
    bool m_ctrl = false;
    bool m_alt = false;
    bool m_symbols = false;
    QVBoxLayout* m_rows;
};

} // namespace tarvik

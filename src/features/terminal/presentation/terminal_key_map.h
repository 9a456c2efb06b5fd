#pragma once

#include "features/terminal/domain/terminal_emulator.h"

#include <QString>
#include <Qt>

namespace tarvik {

// What the terminal does with one key press.
struct TerminalKeyAction {
    enum class Kind {
        ignored, // a modifier alone: nothing happens
        copy, // Ctrl+Shift+C
        paste, // Ctrl+Shift+V, Shift+Insert
        scrollPageUp, // Shift+PageUp on the main screen
        scrollPageDown, // Shift+PageDown on the main screen
        typedNothing, // typing that sends nothing (e.g. Ctrl with an unmapped key)
        key, // a special key: `key` with `shift`, `alt`, `ctrl`
        character, // a character with Alt/Ctrl: `character`, `alt`, `ctrl`
        text, // plain text to type: `text`
    };
    Kind kind = Kind::ignored;
    TerminalKey key = TerminalKey::escape;
    char32_t character = 0;
    QString text;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// Maps a key press (Qt key code, modifiers, the text it produced) to its
// action. Alt with anything but a letter is sent with the ESC prefix, so
// shell bindings such as Alt+. keep working.
TerminalKeyAction mapTerminalKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool alternateScreen);

} // namespace tarvik

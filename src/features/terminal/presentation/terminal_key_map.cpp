/*
 * Translates a Qt key press into a terminal action: copy, paste, scroll, a special key, a
 * character with modifiers, or plain text. The tests run from the most specific to the most
 * general and the first match returns, so their order decides what a combination means.
 */
#include "features/terminal/presentation/terminal_key_map.h"

#include <optional>

namespace tarvik {

namespace {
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
    // Relies on f1 to f12 being consecutive in TerminalKey: F3 is offset 2, so it gives f1 + 2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (key - Qt::Key_F1));
    return std::nullopt;
}
} // namespace

TerminalKeyAction mapTerminalKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool alternateScreen)
{
    using Kind = TerminalKeyAction::Kind;
    TerminalKeyAction a;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & (Qt::AltModifier | Qt::MetaModifier);

    // Must come before the ctrl branch, which would otherwise turn this into the control character
    // for c.
    if (ctrl && shift && key == Qt::Key_C) {
        a.kind = Kind::copy;
        return a;
    }
    // Shift+Insert is caught before specialKey() would report it as a plain insert key.
    if ((ctrl && shift && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert)) {
        a.kind = Kind::paste;
        return a;
    }
    // On the alternate screen these keys fall through and reach the remote program as shifted page
    // keys.
    if (shift && !ctrl && !alt && (key == Qt::Key_PageUp || key == Qt::Key_PageDown) && !alternateScreen) {
        a.kind = key == Qt::Key_PageUp ? Kind::scrollPageUp : Kind::scrollPageDown;
        return a;
    }
    // A modifier pressed alone returns the default action, before the ctrl and alt branch can
    // treat it as a combination.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock)
        return a;

    if (auto special = specialKey(key)) {
        a.kind = Kind::key;
        a.key = *special;
        // Qt reports Shift+Tab as Key_Backtab, so shift is set even if the modifier is missing.
        a.shift = shift || key == Qt::Key_Backtab;
        a.alt = alt;
        a.ctrl = ctrl;
        return a;
    }
    if (ctrl || alt) {
        char32_t cp = 0;
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            cp = U'a' + static_cast<char32_t>(key - Qt::Key_A);
        else if (key >= 0x20 && key < 0x7F)
            cp = static_cast<char32_t>(key);
        // Letters qualify with either modifier, other printable ASCII only with ctrl. Ctrl+A gives
        // 'a' with ctrl set, while Alt+1 goes on to the next test.
        if ((cp >= U'a' && cp <= U'z') || (ctrl && cp)) {
            a.kind = Kind::character;
            a.character = cp;
            a.alt = alt;
            a.ctrl = ctrl;
            return a;
        }
        // Alt is sent as an ESC prefix: Alt+1 with the text "1" becomes ESC followed by 1.
        if (alt && !ctrl && !text.isEmpty()) {
            a.kind = Kind::text;
            a.text = QStringLiteral("\x1b") + text;
            return a;
        }
        a.kind = Kind::typedNothing;
        return a;
    }
    if (text.isEmpty()) {
        a.kind = Kind::typedNothing;
        return a;
    }
    a.kind = Kind::text;
    a.text = text;
    return a;
}

} // namespace tarvik

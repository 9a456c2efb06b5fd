/*
 * Turns terminal settings into JSON and back, and derives from them the values a session can use.
 * Reading starts from the struct's defaults, overwrites what the map holds and stops with an
 * exception at the first value of the wrong kind. Numbers are kept as stored, without a range
 * check; limits are applied later, when the usable values or the PTY size are asked for. The names
 * written for the bell and the screen mode must stay the ones the reader compares with, or a saved
 * choice is lost on the next load.
 */
#include "features/terminal/domain/terminal_settings.h"

#include <QRegularExpression>

#include <algorithm>

#include <algorithm>

namespace tarvik {

using json = nlohmann::ordered_json;

QString terminalBellName(TerminalBell bell)
{
    // The visual case leaves the switch for the shared return below, so each path returns a name.
    switch (bell) {
    case TerminalBell::off: return QStringLiteral("off");
    case TerminalBell::sound: return QStringLiteral("sound");
    case TerminalBell::visual: break;
    }
    return QStringLiteral("visual");
}

QString terminalScreenModeName(TerminalScreenMode mode)
{
    return mode == TerminalScreenMode::pc43 ? QStringLiteral("pc43") : QStringLiteral("auto");
}

namespace {
// Being noreturn, it lets callers go straight on to read the value after their kind check, without
// an else.
[[noreturn]] void wrongKind(const char* key)
{
    throw TerminalSettingsFormatError(
        QStringLiteral("terminal settings: \"%1\" has the wrong type").arg(QLatin1String(key)));
}

int integer(const json& map, const char* key, int fallback)
{
    auto it = map.find(key);
    if (it == map.end())
        return fallback;
    if (!it->is_number_integer())
        wrongKind(key);
    // Read wider than int first, so that 3000000000 is seen as out of range and refused instead of
    // being cut to a wrong int.
    const auto v = it->get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        wrongKind(key);
    return static_cast<int>(v);
}
} // namespace

TerminalSettings TerminalSettings::fromMap(const json& map)
{
    if (!map.is_object())
        throw TerminalSettingsFormatError(QStringLiteral("terminal settings: not an object"));
    TerminalSettings s;
    if (auto it = map.find("fontSize"); it != map.end()) {
        // Whole numbers pass too: 14 reads as 14.0.
        if (!it->is_number())
            wrongKind("fontSize");
        s.fontSize = it->get<double>();
    }
    s.scrollbackLines = integer(map, "scrollbackLines", 10000);
    if (auto it = map.find("termType"); it != map.end()) {
        if (!it->is_string())
            wrongKind("termType");
        s.termType = QString::fromStdString(it->get<std::string>());
    }
    // Null means no choice was made and leaves the optional empty, which is how toMap writes it.
    // For the other keys null is a wrong kind and throws.
    if (auto it = map.find("terminalKeyboardOn"); it != map.end() && !it->is_null()) {
        if (!it->is_boolean())
            wrongKind("terminalKeyboardOn");
        s.terminalKeyboardOn = it->get<bool>();
    }
    s.minCols = integer(map, "minCols", 80);
    s.minRows = integer(map, "minRows", 24);
    if (auto it = map.find("screenMode"); it != map.end()) {
        if (!it->is_string())
            wrongKind("screenMode");
        s.screenMode = it->get<std::string>() == "pc43" ? TerminalScreenMode::pc43 : TerminalScreenMode::autoMode;
    }
    if (auto it = map.find("bell"); it != map.end()) {
        if (!it->is_string())
            wrongKind("bell");
        const std::string b = it->get<std::string>();
        s.bell = b == "off" ? TerminalBell::off : b == "sound" ? TerminalBell::sound : TerminalBell::visual;
    }
    return s;
}

json TerminalSettings::toMap() const
{
    json m = json::object();
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of the keys in the output.
    m["fontSize"] = fontSize;
    m["scrollbackLines"] = scrollbackLines;
    m["termType"] = termType.toStdString();
    m["terminalKeyboardOn"] = terminalKeyboardOn ? json(*terminalKeyboardOn) : json(nullptr);
    m["minCols"] = minCols;
    m["minRows"] = minRows;
    m["screenMode"] = terminalScreenModeName(screenMode).toStdString();
    m["bell"] = terminalBellName(bell).toStdString();
    return m;
}

TerminalSettings TerminalSettings::copyWith(const Changes& c) const
{
    TerminalSettings s = *this;
    if (c.fontSize)
        s.fontSize = *c.fontSize;
    if (c.scrollbackLines)
        s.scrollbackLines = *c.scrollbackLines;
    if (c.termType)
        s.termType = *c.termType;
    if (c.terminalKeyboardOn)
        s.terminalKeyboardOn = c.terminalKeyboardOn;
    if (c.minCols)
        s.minCols = *c.minCols;
    if (c.minRows)
        s.minRows = *c.minRows;
    if (c.screenMode)
        s.screenMode = *c.screenMode;
    if (c.bell)
        s.bell = *c.bell;
    return s;
}

PtySize ptySizeFor(int columns, int rows, int minCols, int minRows)
{
    // For example, a 60 × 30 view with minimums of 80 and 24 gives 80 × 30.
    return {std::max(columns, minCols), std::max(rows, minRows)};
}

QByteArray TerminalSettings::usableTermType() const
{
    // Spaces around the name are trimmed before the match, but one inside it, as in "xterm 256",
    // leads to the default. Whatever matches is ASCII, so the Latin-1 conversion loses nothing.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9._+-]{1,64}\\z"));
    const QString t = termType.trimmed();
    return plain.match(t).hasMatch() ? t.toLatin1() : QByteArrayLiteral("xterm-256color");
}

int TerminalSettings::usableScrollbackLines() const
{
    // A stored -5 gives 0 and 500000 gives 100000; the field itself stays as it was.
    return std::clamp(scrollbackLines, 0, maxScrollbackLines);
}

} // namespace tarvik

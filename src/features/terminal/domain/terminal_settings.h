#pragma once

#include "core/error/app_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tarvik {

// auto: the view fills its space at the user's font size; pc43: a fixed
// 80 × 60 screen whose font is computed to fit.
enum class TerminalScreenMode { autoMode, pc43 };
QString terminalScreenModeName(TerminalScreenMode mode);

// What the bell (BEL from the remote) does: nothing, a short flash of the
// screen, or the desktop's beep. Unless off, a window not in front asks for
// attention, and a tab not in view shows the bell.
enum class TerminalBell { off, visual, sound };
QString terminalBellName(TerminalBell bell);

class TerminalSettingsFormatError : public AppError {
public:
    using AppError::AppError;
};

struct TerminalSettings {
    double fontSize = 14.0;
    int scrollbackLines = 10000;
    QString termType = QStringLiteral("xterm-256color");
    std::optional<bool> terminalKeyboardOn;
    int minCols = 80;
    int minRows = 24;
    TerminalScreenMode screenMode = TerminalScreenMode::autoMode;
    TerminalBell bell = TerminalBell::visual;

    bool operator==(const TerminalSettings&) const = default;

    // Missing keys take their defaults; a value of the wrong JSON kind (text
    // for a number, a real for an integer) throws TerminalSettingsFormatError.
    static TerminalSettings fromMap(const nlohmann::ordered_json& map);
    // Keys in the order fontSize, scrollbackLines, termType,
    // terminalKeyboardOn (null when none), minCols, minRows, screenMode,
    // bell ("off", "visual" or "sound"; anything else reads as "visual").
    nlohmann::ordered_json toMap() const;

    // A field not given keeps its value (so terminalKeyboardOn cannot be set
    // back to none here).
    struct Changes {
        std::optional<double> fontSize;
        std::optional<int> scrollbackLines;
        std::optional<QString> termType;
        std::optional<bool> terminalKeyboardOn;
        std::optional<int> minCols;
        std::optional<int> minRows;
        std::optional<TerminalScreenMode> screenMode;
        std::optional<TerminalBell> bell;
    };
    TerminalSettings copyWith(const Changes& changes) const;

    // TERM as sent with the PTY request: the setting when it is a plain
    // terminal name (1 to 64 of A-Z a-z 0-9 . _ + -), otherwise the default.
    QByteArray usableTermType() const;
    // The scrollback bound, 0 to `maxScrollbackLines`.
    static constexpr int maxScrollbackLines = 100000;
    int usableScrollbackLines() const;
};

// The PTY size rule: at least the minimums, per axis.
struct PtySize {
    int columns;
    int rows;
    bool operator==(const PtySize&) const = default;
};
PtySize ptySizeFor(int columns, int rows, int minCols, int minRows);

} // namespace tarvik

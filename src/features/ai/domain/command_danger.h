#pragma once

#include <QString>

namespace tarvik {

// Whether a proposed shell command looks destructive: one shared pattern of
// 18 alternatives, case-insensitive, matched anywhere in any line; or,
// command by command through the whole line (shellDangerReasons), a
// destructive tool or one that runs other programs.
bool isDangerousCommand(const QString& command);

// The short reason shown for a command. When the pattern matches, the first
// of eleven ordered tests that holds gives it, "is irreversible or
// destructive" when none does; otherwise every reason the commands give.
QString dangerReason(const QString& command);

// A command proposed by a model, made safe to show and to type into a remote
// shell: every control or invisible character but tab and line feed is shown
// as a visible escape (\x1B, \u{202E}), so no escape sequence, carriage
// return or bracketed-paste end marker survives and nothing is hidden; a
// CR LF becomes a line feed. The escapes are plain text and are typed as
// shown.
QString sanitizeProposedCommand(const QString& command);

} // namespace tarvik

#pragma once

#include <QString>

#include <optional>

namespace tarvik {

// What a shell says about itself in an OSC string, as the context uses it:
// its working directory (OSC 7, "7;file://host/path", the path
// percent-decoded) or the end of a command with its exit status (OSC 133
// "D", "133;D;status"); any other OSC 133 mark (prompt start, command
// start) says only that the shell reports marks.
struct ShellReport {
    enum class Kind { directory, commandEnd, mark };
    Kind kind = Kind::mark;
    QString directory;
    std::optional<int> exitCode;
};

// None for a payload that is neither, or a malformed one.
std::optional<ShellReport> parseShellReport(const QString& payload);

// The line a user may add to a bash or zsh start-up file (or type once) so
// the shell reports its exit status and directory after every command.
QString shellReportSnippet();

} // namespace tarvik

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarvik {

// One simple command of a shell line, its words with quotes and escapes
// taken off (as the shell would pass them).
struct ShellCommand {
    QStringList words;
    bool operator==(const ShellCommand&) const = default;
};

// Commands joined by pipes: each reads what the one before writes.
using ShellPipeline = QList<ShellCommand>;

// Splits a command line the way a POSIX shell reads it, far enough to see
// every command it would run: pipelines are separated by ';', '&', '&&',
// '||' and line breaks; commands within one by '|' and '|&'. Single and
// double quotes, backslashes and comments are honoured; the insides of
// $( ), backticks and <( ) / >( ) are commands too, listed after the
// pipeline they appear in (their word in it reads "$(…)"). Redirection
// operators are words of their own (">", "2>", "<<"). Nesting deeper than
// 32 and lines over 64 Ki characters are read no further.
QList<ShellPipeline> splitShellCommands(const QString& line);

// Why a proposed command is destructive or runs other programs, one reason
// per finding, in the order met; empty when nothing is found. Wrappers that
// run the rest as a command (sudo, doas, env, nohup, nice, time, timeout,
// command, exec, stdbuf) are looked through.
QStringList shellDangerReasons(const QString& line);

} // namespace tarvik

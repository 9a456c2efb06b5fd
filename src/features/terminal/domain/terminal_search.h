#pragma once

#include <QList>
#include <QString>

namespace tarvik {

class TerminalEmulator;

// One match, in absolute lines of the emulator's active buffer: from
// (startLine, startCol) to (endLine, endCol), the end column exclusive. A
// match may run over rows the terminal wrapped.
struct TerminalMatch {
    int startLine = 0;
    int startCol = 0;
    int endLine = 0;
    int endCol = 0;
    bool operator==(const TerminalMatch&) const = default;
};

struct TerminalSearchQuery {
    QString text;
    bool regularExpression = false;
    bool caseSensitive = false;
    bool operator==(const TerminalSearchQuery&) const = default;
};

struct TerminalSearchResult {
    // Top to bottom.
    QList<TerminalMatch> matches;
    // The expression's own words when it does not compile.
    QString error;
    // The time or match bound ended the search before the last line.
    bool cutShort = false;
};

// Searches the scrollback and the screen as text: rows the terminal wrapped
// are one line, a wide character is one character (two columns), a
// combining mark belongs to its cell, trailing blanks are not text. Empty
// matches do not count. Bounded in time (a catastrophic expression stops
// there) and in the number of matches.
TerminalSearchResult searchTerminal(const TerminalEmulator& emulator, const TerminalSearchQuery& query,
                                    int timeLimitMs = 200, int maxMatches = 10000);

} // namespace tarvik

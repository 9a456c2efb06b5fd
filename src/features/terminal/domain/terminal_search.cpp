/*
 * Turns the terminal's rows into lines of text, finds the query in each and maps every hit back to
 * rows and columns. A line of text is built together with a parallel list of cell positions, one
 * for each UTF-16 unit, so an offset in the text is also an index into that list. Rows are read in
 * order, and a row that turns out to start a new line is carried over to the next round.
 */
#include "features/terminal/domain/terminal_search.h"

#include "features/terminal/domain/terminal_emulator.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <vector>

namespace tarvik {

namespace {
// Where each character of a line's text sits on the screen.
struct CellRef {
    int line;
    int col;
    int width;
};
} // namespace

TerminalSearchResult searchTerminal(const TerminalEmulator& emulator, const TerminalSearchQuery& query,
                                    int timeLimitMs, int maxMatches)
{
    TerminalSearchResult result;
    // An empty text would also keep the plain search below from moving forward, since it advances
    // by the query's length.
    if (query.text.isEmpty())
        return result;
    QRegularExpression re;
    if (query.regularExpression) {
        re = QRegularExpression(query.text, query.caseSensitive ? QRegularExpression::NoPatternOption
                                                                : QRegularExpression::CaseInsensitiveOption);
        if (!re.isValid()) {
            result.error = re.errorString();
            return result;
        }
    }
    QElapsedTimer timer;
    timer.start();
    const int total = emulator.lineCount();
    TerminalLine cells;
    TerminalLine following;
    QString text;
    std::vector<CellRef> refs;
    // `length` must be at least 1, as the last unit is looked up at from + length - 1. A lone wide
    // character in column 4 gives startCol 4 and endCol 4 + 2 = 6.
    auto record = [&](qsizetype from, qsizetype length) {
        const CellRef& a = refs[static_cast<size_t>(from)];
        const CellRef& b = refs[static_cast<size_t>(from + length - 1)];
        result.matches.append({a.line, a.col, b.line, b.col + b.width});
    };
    auto append = [&](char32_t ch, int line, int col, int width) {
        if (ch < 0x10000) {
            text.append(QChar(static_cast<char16_t>(ch)));
            refs.push_back({line, col, width});
        } else {
            // Two units in the text need two entries here, or every later offset would point at
            // the wrong cell.
            text.append(QChar::highSurrogate(ch));
            text.append(QChar::lowSurrogate(ch));
            refs.push_back({line, col, width});
            refs.push_back({line, col, width});
        }
    };
    if (total > 0)
        emulator.readLine(0, cells);
    for (int line = 0; line < total;) {
        if (timer.elapsed() > timeLimitMs || result.matches.size() >= maxMatches) {
            result.cutShort = true;
            break;
        }
        // One line of text: this row and the rows wrapped from it. Each row
        // is read once; the row after a line is where the next one starts.
        text.clear();
        refs.clear();
        int next = line;
        for (;;) {
            for (int col = 0; col < static_cast<int>(cells.size()); ++col) {
                const TerminalCell& c = cells[static_cast<size_t>(col)];
                if (c.width == 0)
                    continue;
                const int width = c.width == 2 ? 2 : 1;
                // An empty cell becomes a space, so gaps between words keep their width in the
                // text.
                append(c.ch ? c.ch : U' ', next, col, width);
                if (c.ch && c.combining)
                    append(c.combining, next, col, width);
            }
            ++next;
            if (next >= total)
                break;
            emulator.readLine(next, following);
            // After the swap `cells` holds row `next`: either the continuation to append now or
            // the first row of the following line.
            cells.swap(following);
            if (cells.empty() || !(cells.front().flags & TerminalCell::wrapped))
                break;
        }
        // Done after joining, so blanks at the end of a wrapped row stay when text follows them.
        while (text.endsWith(QLatin1Char(' '))) {
            text.chop(1);
            refs.pop_back();
        }
        if (query.regularExpression) {
            for (auto it = re.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                if (m.capturedLength() > 0)
                    record(m.capturedStart(), m.capturedLength());
            }
        } else {
            const Qt::CaseSensitivity cs = query.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
            // Matches don't overlap: "aa" in "aaaa" is found at 0 and 2, not at 1.
            for (qsizetype at = text.indexOf(query.text, 0, cs); at >= 0;
                 at = text.indexOf(query.text, at + query.text.size(), cs))
                record(at, query.text.size());
        }
        line = next;
    }
    // The bound is tested between lines, so one line with many hits can overshoot it.
    if (result.matches.size() > maxMatches)
        result.matches.resize(maxMatches);
    return result;
}

} // namespace tarvik

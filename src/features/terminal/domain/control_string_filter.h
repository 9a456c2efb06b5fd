#pragma once

#include <QString>
#include <QStringList>

namespace tarvik {

// Removes control strings from terminal output text before it becomes plain
// text for readers (the context, the assistant): OSC (titles, hyperlinks,
// clipboard requests), DCS, SOS, PM and APC, from their introducer (ESC ],
// ESC P, ESC X, ESC ^, ESC _ or the C1 forms) to their terminator (ST as
// ESC \ or U+009C; BEL for OSC) — payload included, which is not output text.
// Everything else passes unchanged, so stripAnsi still sees every other
// sequence. Keeps its state between chunks: a string split across two chunks
// is removed whole. A string longer than `maxStringLength` ends there.
class ControlStringFilter {
public:
    static constexpr int maxStringLength = 8192;

    QString filter(const QString& text);
    void reset() { m_state = State::text; }
    // What the shell said about itself in OSC 7 (working directory) and
    // OSC 133 (prompt and command marks) strings filtered since the last
    // call, each payload whole ("7;file://host/dir", "133;D;1"), in order.
    // A string cut short by its length bound or by another escape is not
    // among them.
    QStringList takeShellReports();

private:
    void endString();

    enum class State { text, escape, string, stringEscape };
    State m_state = State::text;
    bool m_osc = false;
    int m_length = 0;
    QString m_payload;
    QStringList m_reports;
};

} // namespace tarvik

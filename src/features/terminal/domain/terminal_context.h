#pragma once

#include <QString>

#include <optional>

namespace tarvik {

// A rolling plain-text copy of the most recent terminal output (at most
// 20000 UTF-16 code units), and what can be read from it: the last exit
// status and the working directory of the last prompt.
class TerminalContext {
public:
    static constexpr qsizetype limit = 20000;

    // Removes CSI sequences, two-character escapes and CRs (except a final
    // one) in one pass; everything else is copied.
    static QString stripAnsi(const QString& text);

    void append(const QString& plain);
    void clear() { m_buffer.clear(); }

    const QString& recentOutput() const { return m_buffer; }
    std::optional<int> detectLastExitCode() const;
    std::optional<QString> detectWorkingDirectory() const;

private:
    QString m_buffer;
};

} // namespace tarvik

#pragma once

#include <QString>

#include <optional>

namespace tarvik {

// The picture of a terminal session that goes with every question, and the
// two prompt texts built from it.
struct AiContextPacket {
    QString workingDirectory;
    std::optional<int> lastExitCode;
    QString recentOutput;
    QString userAtHost;

    static QString buildSystemPrompt();
    QString buildUserPrompt(const QString& question) const;
    // "unknown", "0 (success)" or "<n> (failed)".
    QString exitLine() const;
    // At most 6000 UTF-16 units: longer text keeps its end after "…".
    static QString truncate(const QString& text);
};

} // namespace tarvik

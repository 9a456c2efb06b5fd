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
    // The context and the question. The recent output is fenced with more
    // backticks than any run inside it, so nothing it holds can end the
    // fence, and without invisible or control characters
    // (withoutInvisibleCharacters). Secrets are taken out by the sender
    // (SecretFilter), over the whole text.
    QString buildUserPrompt(const QString& question) const;
    // "unknown", "0 (success)" or "<n> (failed)".
    QString exitLine() const;
    // At most 6000 UTF-16 units: longer text keeps its end after "…".
    static QString truncate(const QString& text);
};

} // namespace tarvik

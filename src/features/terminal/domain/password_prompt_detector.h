#pragma once

#include <QString>

#include <optional>

namespace tarvik {

// In this order.
enum class PasswordPromptKind { elevation, userSwitch, passphrase, generic };
QString passwordPromptKindName(PasswordPromptKind kind);

struct PasswordPrompt {
    PasswordPromptKind kind = PasswordPromptKind::generic;
    std::optional<QString> user;
    // Trailing white space removed; past 160 characters, "…" and the last 160.
    QString line;
    bool userMismatch = false;
    bool operator==(const PasswordPrompt&) const = default;
    // "PasswordPrompt({kind}, user: {user})".
    QString toString() const;
};

// Watches a session's plain output for the moment the remote waits at a
// password prompt (sudo, doas, pkexec; su, login; key passphrases; any other
// "… password:"), and reports each newly seen prompt line once. Pure text
// logic; one per terminal screen. Remote output is hostile: the buffer is
// bounded (4000 characters) and lines over 500 characters are never matched.
class PasswordPromptDetector {
public:
    static constexpr int bufferLimit = 4000;
    static constexpr int lineLimit = 500;
    static constexpr int shownLineLimit = 160;

    // One piece of plain output; a prompt when it completes one not reported
    // while its line stayed the current line.
    std::optional<PasswordPrompt> add(const QString& chunk, const QString& loginUser);
    void reset();

    // The prompt `line` is, if it is one (the line as it stands, no buffer).
    static std::optional<PasswordPrompt> match(const QString& line, const QString& loginUser);

private:
    QString currentLine() const;

    QString m_buffer;
    std::optional<QString> m_lastPromptLine;
};

} // namespace tarvik

#pragma once

#include <QString>

namespace tarvik {

// The secrets this process holds (host passwords, key passphrases, the AI
// API key, passwords typed for a session), so that no text the app writes to
// its log or shows the user can carry one. A secret is remembered when the
// app reads or stores it and kept until the process ends.
//
// `redact` replaces every exact occurrence of a remembered secret with
// "[redacted: <label>]", longer secrets first. Secrets shorter than
// `minimumLength` are not remembered: replacing every "a" or "ab" would
// destroy the text and protect nothing. Thread-safe.
class KnownSecrets {
public:
    static constexpr int minimumLength = 4;

    static void remember(const QString& secret, const QString& label);
    static QString redact(const QString& text);
    // The same, also where a line break (as a terminal wraps a long line)
    // falls anywhere inside a secret.
    static QString redactWrapped(const QString& text);
    // For tests.
    static void forgetAll();
};

} // namespace tarvik

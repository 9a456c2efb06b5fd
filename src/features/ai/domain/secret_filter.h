#pragma once

#include <QList>
#include <QString>

namespace tarvik {

// Takes secrets out of text before it leaves for a model. First every
// secret the app itself holds (KnownSecrets), exactly, also where the
// terminal wrapped it across lines; then a table of patterns, specific
// before broad:
//   private-key blocks (also one whose first line has scrolled away, or
//   whose end has not arrived), cloud access key ids (AKIA…), source-host
//   tokens (ghp_…, github_pat_…), "sk-…" API keys, chat-service tokens
//   (xox…), JWTs, Authorization and Bearer credentials, user:password in
//   URLs, and `password|passwd|pwd|token|secret|api_key` = value pairs
//   (with ':' only when the value is the rest of the line).
// Each match becomes "[redacted: <kind>]"; the names around a value stay so
// the model still sees what was there. Every pattern is bounded, so a
// megabyte of text takes linear time.
class SecretFilter {
public:
    struct Result {
        QString text;
        // One entry per replacement, its kind ("private key"), in order of
        // the table.
        QStringList redactions;
    };

    static Result filter(const QString& text);
    static QString redact(const QString& text) { return filter(text).text; }
};

} // namespace tarvik

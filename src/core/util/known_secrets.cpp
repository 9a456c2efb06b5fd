/*
 * Keeps a process-wide list of secrets and replaces them in text with their labels. remember()
 * fills the list, redact() and redactWrapped() read it and forgetAll() empties it, each access
 * under the registry's mutex. redactWrapped() starts with redact() and then searches again for
 * secrets broken across lines.
 */
#include "core/util/known_secrets.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace tarvik {

namespace {

struct Secret {
    QString text;
    QString label;
};

struct Registry {
    QMutex mutex;
    // Longest first, so a secret that contains another is replaced whole.
    std::vector<Secret> secrets;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void KnownSecrets::remember(const QString& secret, const QString& label)
{
    if (secret.size() < minimumLength)
        return;
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // A secret already stored keeps its first label.
    for (const Secret& s : r.secrets)
        if (s.text == secret)
            return;
    // Inserting before the first shorter entry keeps the list sorted: with lengths 20, 12 and 8, a
    // new 12 lands between the old 12 and the 8.
    auto at = std::find_if(r.secrets.begin(), r.secrets.end(),
                           [&](const Secret& s) { return s.text.size() < secret.size(); });
    r.secrets.insert(at, Secret{secret, label});
}

QString KnownSecrets::redact(const QString& text)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // No stored secret is shorter than minimumLength, so a shorter text cannot contain one.
    if (r.secrets.empty() || text.size() < minimumLength)
        return text;
    QString out = text;
    for (const Secret& s : r.secrets) {
        if (out.contains(s.text))
            out.replace(s.text, QStringLiteral("[redacted: %1]").arg(s.label));
    }
    return out;
}

QString KnownSecrets::redactWrapped(const QString& text)
{
    QString out = redact(text);
    if (!out.contains(QLatin1Char('\n')))
        return out;
    // Works on a copy so that the mutex is not held during the pattern searches. redact() above
    // locks the same non-recursive mutex, so it must be called before this lock is taken.
    std::vector<Secret> secrets;
    {
        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        secrets = r.secrets;
    }
    for (const Secret& s : secrets) {
        QString pattern;
        for (qsizetype i = 0; i < s.text.size(); ++i) {
            // Allows one line break between neighbouring characters: "abc" becomes
            // a(?:\r?\n)?b(?:\r?\n)?c, which also matches "ab", a line feed and "c".
            if (i > 0)
                pattern += QStringLiteral("(?:\\r?\\n)?");
            // A character outside the BMP is one step, not two halves.
            const qsizetype width = s.text.at(i).isHighSurrogate() && i + 1 < s.text.size() ? 2 : 1;
            pattern += QRegularExpression::escape(s.text.mid(i, width));
            // The loop adds 1 itself, so only a surrogate pair needs the extra step.
            i += width - 1;
        }
        const QRegularExpression re(pattern);
        if (re.isValid())
            out.replace(re, QStringLiteral("[redacted: %1]").arg(s.label));
    }
    return out;
}

void KnownSecrets::forgetAll()
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.secrets.clear();
}

} // namespace tarvik

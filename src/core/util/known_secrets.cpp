#include "core/util/known_secrets.h"

#include <QMutex>
#include <QMutexLocker>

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
    for (const Secret& s : r.secrets)
        if (s.text == secret)
            return;
    auto at = std::find_if(r.secrets.begin(), r.secrets.end(),
                           [&](const Secret& s) { return s.text.size() < secret.size(); });
    r.secrets.insert(at, Secret{secret, label});
}

QString KnownSecrets::redact(const QString& text)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    if (r.secrets.empty() || text.size() < minimumLength)
        return text;
    QString out = text;
    for (const Secret& s : r.secrets) {
        if (out.contains(s.text))
            out.replace(s.text, QStringLiteral("[redacted: %1]").arg(s.label));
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

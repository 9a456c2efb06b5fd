/*
 * Writes a host key's MD5 digest as text and compares such texts. Comparison goes from the
 * strictest test to the loosest; the last looks at the digest part alone, so texts with and
 * without a key type can still agree.
 */
#include "features/terminal/domain/host_key_fingerprint.h"

#include <QStringList>

#include <optional>

namespace tarvik {

QString formatFingerprint(const QByteArray& md5Bytes, const QString& keyType)
{
    QStringList pairs;
    // The cast matters where char is signed: byte 0xAB would otherwise be formatted as a negative
    // number. Width 2 with zero fill turns 0x0A into "0a".
    for (char b : md5Bytes)
        pairs << QStringLiteral("%1").arg(static_cast<uchar>(b), 2, 16, QLatin1Char('0'));
    QString md5 = QStringLiteral("MD5:") + pairs.join(QLatin1Char(':'));
    if (keyType.trimmed().isEmpty())
        return md5;
    return keyType + QLatin1Char(' ') + md5;
}

namespace {
std::optional<QString> extractMd5(const QString& lowered)
{
    const qsizetype at = lowered.indexOf(QStringLiteral("md5:"));
    if (at < 0)
        return std::nullopt;
    return lowered.mid(at).trimmed();
}
} // namespace

bool fingerprintsMatch(const QString& a, const QString& b)
{
    const QString ta = a.trimmed();
    const QString tb = b.trimmed();
    if (ta == tb)
        return true;
    const QString la = ta.toLower();
    const QString lb = tb.toLower();
    if (la == lb)
        return true;
    const auto ma = extractMd5(la);
    const auto mb = extractMd5(lb);
    // Both must be present before they are dereferenced. "ssh-rsa MD5:AA:01" and "md5:aa:01" both
    // reduce to "md5:aa:01".
    return ma && mb && *ma == *mb;
}

QString fingerprintKeyType(const QString& fingerprint)
{
    const QString t = fingerprint.trimmed();
    const qsizetype space = t.indexOf(QLatin1Char(' '));
    if (space <= 0 || t.startsWith(QStringLiteral("MD5:"), Qt::CaseInsensitive))
        return QString();
    return t.left(space);
}

} // namespace tarvik

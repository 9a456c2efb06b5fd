#pragma once

#include <QByteArray>
#include <QString>

namespace tarvik {

// "MD5:" and the 16 digest bytes as lowercase hex pairs joined by ":",
// preceded by the key type and a space when the type is not blank.
QString formatFingerprint(const QByteArray& md5Bytes, const QString& keyType);

// Equal after trimming, or ignoring case, or with the same "md5:…" part.
bool fingerprintsMatch(const QString& a, const QString& b);

// The key type in front of a stored fingerprint ("ssh-ed25519 MD5:…"), or
// empty for a bare "MD5:…".
QString fingerprintKeyType(const QString& fingerprint);

} // namespace tarvik

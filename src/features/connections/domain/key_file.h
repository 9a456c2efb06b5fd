#pragma once

#include <QByteArray>
#include <QString>

namespace tarvik {

// What a file chosen as a host's key holds, judged from its first bytes.
enum class KeyFileKind { privateKey, publicKey, unknown };

// "-----BEGIN … PRIVATE KEY-----" (OpenSSH, PKCS#1, PKCS#8, SEC1) is private;
// an OpenSSH public key line ("ssh-ed25519 AAAA…", "ecdsa-sha2-…",
// "sk-…@openssh.com") or an RFC 4716 "---- BEGIN SSH2 PUBLIC KEY ----" block
// is public; anything else is unknown.
KeyFileKind classifyKeyFile(const QByteArray& head);

// For a public key's path, its private key beside it (the same name without
// ".pub") when that file exists; empty otherwise.
QString privateKeyBeside(const QString& publicKeyPath);

// The words shown when a public key was chosen where a private one is needed.
QString publicKeyChosenText(const QString& path);

} // namespace tarvik

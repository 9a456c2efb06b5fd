/*
 * Tells private from public key files by their opening bytes, and words the message for a public
 * key chosen by mistake. Classification works on bytes the caller has already read; only the
 * search for the private key beside a public one looks at the disk.
 */
#include "features/connections/domain/key_file.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tarvik {

KeyFileKind classifyKeyFile(const QByteArray& head)
{
    const QByteArray text = head.left(4096).trimmed();
    // Looking at 80 bytes keeps the match near the opening line; a "-----BEGIN CERTIFICATE-----"
    // block fails here and ends as unknown.
    if (text.startsWith("-----BEGIN ") && text.left(80).contains("PRIVATE KEY-----"))
        return KeyFileKind::privateKey;
    if (text.startsWith("---- BEGIN SSH2 PUBLIC KEY ----"))
        return KeyFileKind::publicKey;
    // "<algorithm> <base64>[ comment]" on the first line.
    static const QRegularExpression publicLine(
        QStringLiteral("^(ssh-[a-z0-9-]+|ecdsa-sha2-[a-z0-9-]+|sk-[a-z0-9@.-]+|[a-z0-9-]+-cert-v01@openssh\\.com)"
                       "[ \\t]+AAAA[A-Za-z0-9+/]+=*([ \\t]|$)"));
    // Without a newline the whole head counts as the first line, so a public key file lacking a
    // final line break still matches.
    const qsizetype lineEnd = text.indexOf('\n');
    const QString first = QString::fromLatin1(lineEnd < 0 ? text : text.left(lineEnd));
    if (publicLine.match(first).hasMatch())
        return KeyFileKind::publicKey;
    return KeyFileKind::unknown;
}

QString privateKeyBeside(const QString& publicKeyPath)
{
    if (!publicKeyPath.endsWith(QLatin1String(".pub")))
        return {};
    const QString candidate = publicKeyPath.chopped(4);
    return QFileInfo(candidate).isFile() ? candidate : QString();
}

QString publicKeyChosenText(const QString& path)
{
    const QString beside = privateKeyBeside(path);
    if (beside.isEmpty())
        return QStringLiteral("%1 is a public key. Choose the private key file instead (it is usually the same "
                              "name without \".pub\").")
            .arg(path);
    return QStringLiteral("%1 is a public key. Choose the private key beside it instead: %2").arg(path, beside);
}

} // namespace tarvik

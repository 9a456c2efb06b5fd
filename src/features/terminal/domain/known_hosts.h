#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvik {

// One key line of an OpenSSH known_hosts file.
struct KnownHostsLine {
    enum class Marker { none, revoked, certAuthority };
    int line = 0;
    Marker marker = Marker::none;
    // The host names field as written: patterns separated by commas
    // ("web,10.0.0.5", "[db]:2222", "*.example.org,!x.example.org") or one
    // hashed name ("|1|salt|hash").
    QByteArray hosts;
    QString keyType;
    // The key blob, decoded from base64.
    QByteArray keyBlob;
};

// A known_hosts file as read: its key lines and, in words, what could not
// be read (with the line number).
struct KnownHostsFile {
    QString path;
    QList<KnownHostsLine> lines;
    QStringList problems;
};

// Reads the text of a known_hosts file. Never throws; a broken line is a
// problem and is skipped, the rest is read.
KnownHostsFile parseKnownHosts(const QByteArray& text, const QString& path);

// Whether the host names field names `host` on `port` as OpenSSH matches it:
// "host" for port 22, "[host]:port" otherwise; wildcards `*` and `?`; a
// matching `!pattern` rules the line out; a hashed name is the HMAC-SHA1 of
// that form under its salt. Names compare without regard to case.
bool knownHostsNamesMatch(const QByteArray& hosts, const QString& host, int port);

// What OpenSSH's files say about the key a server showed.
struct OpenSshVerdict {
    enum class Kind {
        unknown, // no line for this host and key type
        trusted, // a line for this host holds this very key
        differs, // lines for this host hold another key of this type
        revoked, // a @revoked line for this host holds this key
    };
    Kind kind = Kind::unknown;
    // "<path>, line N" of the line that decided.
    QString where;
    // For `differs`: the recorded key.
    QByteArray recordedBlob;
    // What was seen and not used (certificate authorities).
    QStringList notes;
};

OpenSshVerdict judgeHostKey(const QList<KnownHostsFile>& files, const QString& host, int port, const QString& keyType,
                            const QByteArray& keyBlob);

// The key types recorded for the host in these files (first seen first),
// so the key exchange can ask for a key OpenSSH already knows.
QStringList knownKeyTypes(const QList<KnownHostsFile>& files, const QString& host, int port);

} // namespace tarvik

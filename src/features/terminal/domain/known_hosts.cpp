/*
 * Parses known_hosts text into key lines and judges a server's key against them. Parsing checks
 * each line down to its key blob, so judging can compare decoded bytes and type names directly.
 * Judging and the listing of known key types share one host-name matcher, which turns host and
 * port into a single lower-case form and tests it against patterns or a salted hash. No state is
 * kept between calls.
 */
#include "features/terminal/domain/known_hosts.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace tarvik {

namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The next blank-separated field of `line` from `at`.
QByteArray nextField(const QByteArray& line, qsizetype& at)
{
    // `at` moves past the field, so repeated calls walk the line. At the end of the line the
    // result is empty, which is how the parser notices a missing field.
    while (at < line.size() && isBlank(line[at]))
        ++at;
    const qsizetype start = at;
    while (at < line.size() && !isBlank(line[at]))
        ++at;
    return line.mid(start, at - start);
}

// OpenSSH's wildcard match: `*` any run, `?` one character. Iterative, so
// no pattern can make it recurse deeply or take exponential time.
bool wildcardMatch(const QByteArray& text, const QByteArray& pattern)
{
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the latest star and where its run starts, trying an empty run first.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // On a mismatch the latest star takes one more character and matching restarts behind
            // it. With "web1.lan" and "*.lan" the run grows from empty to "web1", then ".lan"
            // matches the rest.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up: trailing stars may match nothing, but anything else left in the pattern
    // means no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

QByteArray hostForm(const QString& host, int port)
{
    const QByteArray name = host.toLower().toUtf8();
    // Port 22 gives "db", port 2222 gives "[db]:2222", so a plain "db" entry does not cover the
    // other port.
    return port == 22 ? name : QByteArray("[") + name + "]:" + QByteArray::number(port);
}

bool hashedMatch(const QByteArray& field, const QByteArray& form)
{
    // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
    const QList<QByteArray> parts = field.split('|');
    // The leading bar makes the first part empty, so a well-formed field splits into four.
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != "1")
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    // The hash has to be 20 bytes, the length of a SHA-1 digest, and the salt is held to the same
    // length.
    if (!salt || !hash || salt.decoded.size() != 20 || hash.decoded.size() != 20)
        return false;
    return QMessageAuthenticationCode::hash(form, salt.decoded, QCryptographicHash::Sha1) == hash.decoded;
}

QString where(const KnownHostsFile& file, const KnownHostsLine& line)
{
    return QStringLiteral("%1, line %2").arg(file.path).arg(line.line);
}
} // namespace

KnownHostsFile parseKnownHosts(const QByteArray& text, const QString& path)
{
    KnownHostsFile file;
    file.path = path;
    int number = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(from, end - from);
        from = end + 1;
        // Blank and comment lines count too, so the reported number is the one an editor shows.
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        qsizetype at = 0;
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at == line.size() || line[at] == '#')
            continue;
        auto problem = [&](const QString& why) {
            file.problems << QStringLiteral("%1, line %2: %3").arg(path).arg(number).arg(why);
        };
        KnownHostsLine entry;
        entry.line = number;
        QByteArray field = nextField(line, at);
        if (field.startsWith('@')) {
            if (field == "@revoked")
                entry.marker = KnownHostsLine::Marker::revoked;
            else if (field == "@cert-authority")
                entry.marker = KnownHostsLine::Marker::certAuthority;
            else {
                problem(QStringLiteral("unknown marker"));
                continue;
            }
            // After a marker the host names are in the next field.
            field = nextField(line, at);
        }
        entry.hosts = field;
        const QByteArray type = nextField(line, at);
        const QByteArray key = nextField(line, at);
        if (entry.hosts.isEmpty() || type.isEmpty() || key.isEmpty()) {
            problem(QStringLiteral("not a host, a key type and a key"));
            continue;
        }
        const auto blob = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
        // Four bytes are needed for the length read below.
        if (!blob || blob.decoded.size() < 4) {
            problem(QStringLiteral("the key is not base64"));
            continue;
        }
        entry.keyType = QString::fromLatin1(type);
        entry.keyBlob = blob.decoded;
        // The blob names its own type first; a line whose two disagree is
        // not a key OpenSSH would use either.
        const auto* b = reinterpret_cast<const unsigned char*>(entry.keyBlob.constData());
        // Big-endian length of the type name inside the blob: 00 00 00 07 for "ssh-rsa". mid()
        // returns fewer bytes if the blob ends early, so the comparison then fails instead of
        // reading past the end.
        const quint32 n = (quint32{b[0]} << 24) | (quint32{b[1]} << 16) | (quint32{b[2]} << 8) | quint32{b[3]};
        if (n != static_cast<quint32>(type.size()) || entry.keyBlob.mid(4, type.size()) != type) {
            problem(QStringLiteral("the key is not of the type the line names"));
            continue;
        }
        file.lines << entry;
    }
    return file;
}

bool knownHostsNamesMatch(const QByteArray& hosts, const QString& host, int port)
{
    const QByteArray form = hostForm(host, port);
    if (hosts.startsWith('|'))
        return hashedMatch(hosts, form);
    bool matched = false;
    for (const QByteArray& raw : hosts.split(',')) {
        const bool negated = raw.startsWith('!');
        const QByteArray pattern = (negated ? raw.mid(1) : raw).toLower();
        if (pattern.isEmpty() || !wildcardMatch(form, pattern))
            continue;
        // A matching exclusion decides at once, but a plain match has to wait for the remaining
        // patterns: in "*.example.org,!x.example.org" the host x.example.org matches the first and
        // is ruled out by the second.
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

OpenSshVerdict judgeHostKey(const QList<KnownHostsFile>& files, const QString& host, int port, const QString& keyType,
                            const QByteArray& keyBlob)
{
    OpenSshVerdict verdict;
    // Kept apart from `verdict` so that a line with another key cannot hide a later line that
    // holds this one.
    OpenSshVerdict differs;
    for (const KnownHostsFile& file : files) {
        for (const KnownHostsLine& line : file.lines) {
            if (!knownHostsNamesMatch(line.hosts, host, port))
                continue;
            switch (line.marker) {
            case KnownHostsLine::Marker::revoked:
                if (line.keyBlob == keyBlob) {
                    OpenSshVerdict revoked;
                    revoked.kind = OpenSshVerdict::Kind::revoked;
                    revoked.where = where(file, line);
                    return revoked;
                }
                break;
            case KnownHostsLine::Marker::certAuthority:
                verdict.notes << QStringLiteral("%1: certificate authorities are not supported yet and were not used as "
                                                "trust")
                                     .arg(where(file, line));
                break;
            case KnownHostsLine::Marker::none:
                // Another key type is no contradiction: a host recorded with ssh-rsa alone that
                // shows an ssh-ed25519 key stays unknown.
                if (line.keyType != keyType)
                    break;
                if (line.keyBlob == keyBlob) {
                    // No return here, because a later line, even in another file, may revoke this
                    // key. The first line holding the key is the one named.
                    if (verdict.kind != OpenSshVerdict::Kind::trusted) {
                        verdict.kind = OpenSshVerdict::Kind::trusted;
                        verdict.where = where(file, line);
                    }
                } else if (differs.kind == OpenSshVerdict::Kind::unknown) {
                    differs.kind = OpenSshVerdict::Kind::differs;
                    differs.where = where(file, line);
                    differs.recordedBlob = line.keyBlob;
                }
                break;
            }
        }
    }
    // A revoked key wins over everything (returned above); a line holding
    // this key wins over one holding another (OpenSSH accepts a key any
    // matching line holds).
    if (verdict.kind == OpenSshVerdict::Kind::unknown && differs.kind == OpenSshVerdict::Kind::differs) {
        // Notes were gathered in `verdict` and would be lost without this copy.
        differs.notes = verdict.notes;
        return differs;
    }
    return verdict;
}

QStringList knownKeyTypes(const QList<KnownHostsFile>& files, const QString& host, int port)
{
    // Revoked and certificate-authority lines are left out. The cheap tests come before the name
    // match, which may have to compute an HMAC.
    QStringList types;
    for (const KnownHostsFile& file : files)
        for (const KnownHostsLine& line : file.lines)
            if (line.marker == KnownHostsLine::Marker::none && !types.contains(line.keyType)
                && knownHostsNamesMatch(line.hosts, host, port))
                types << line.keyType;
    return types;
}

} // namespace tarvik

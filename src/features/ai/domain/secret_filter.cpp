#include "features/ai/domain/secret_filter.h"

#include "core/util/known_secrets.h"

#include <QRegularExpression>

namespace tarvik {

namespace {

QString placeholder(const QString& kind)
{
    return QStringLiteral("[redacted: %1]").arg(kind);
}

// A line of a key block's body: base64, or a header such as "Proc-Type:".
bool isKeyBodyLine(QStringView line)
{
    line = line.trimmed();
    if (line.isEmpty())
        return true;
    // "Proc-Type: 4,ENCRYPTED", "DEK-Info: …", "Comment: …".
    if (const qsizetype colon = line.indexOf(QLatin1Char(':')); colon > 0) {
        if (colon > 32 || line.size() > 200)
            return false;
        for (const QChar c : line.left(colon))
            if (!(c.isLetter() && c.unicode() < 128) && c != QLatin1Char('-'))
                return false;
        return true;
    }
    for (const QChar c : line)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('+') && c != QLatin1Char('/')
            && c != QLatin1Char('='))
            return false;
    return true;
}

const QRegularExpression& keyEdge()
{
    // "-----BEGIN OPENSSH PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----",
    // PuTTY's and PGP's forms.
    static const QRegularExpression re(
        QStringLiteral("-----(BEGIN|END) [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----"));
    return re;
}

// Private-key blocks, by hand rather than by one pattern: a BEGIN without an
// END (the rest has not arrived) hides everything after it, and an END whose
// BEGIN has scrolled away hides the key lines above it.
QString redactKeyBlocks(const QString& text, QStringList& found)
{
    if (!text.contains(QLatin1String("PRIVATE KEY")))
        return text;
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    auto it = keyEdge().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < at)
            continue;
        if (m.captured(1) == QLatin1String("BEGIN")) {
            qsizetype end = text.size();
            while (it.hasNext()) {
                const QRegularExpressionMatch e = it.peekNext();
                if (e.captured(1) == QLatin1String("END")) {
                    end = e.capturedEnd();
                    it.next();
                    break;
                }
                it.next();
            }
            out += QStringView(text).mid(copied, m.capturedStart() - copied);
            out += placeholder(QStringLiteral("private key"));
            copied = at = end;
        } else {
            // An END alone: take the key's lines above it.
            qsizetype start = m.capturedStart();
            while (start > copied) {
                const qsizetype lineStart = start < 2 ? 0 : text.lastIndexOf(QLatin1Char('\n'), start - 2) + 1;
                if (lineStart < copied || !isKeyBodyLine(QStringView(text).mid(lineStart, start - lineStart)))
                    break;
                start = lineStart;
            }
            out += QStringView(text).mid(copied, start - copied);
            out += placeholder(QStringLiteral("private key"));
            copied = at = m.capturedEnd();
        }
        found << QStringLiteral("private key");
    }
    out += QStringView(text).mid(copied);
    return out;
}

struct Pattern {
    QString kind;
    QRegularExpression re;
    // The capture group replaced; the rest of the match stays.
    int group = 0;
};

const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> table = [] {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        std::vector<Pattern> t;
        t.push_back({QStringLiteral("cloud access key"),
                     QRegularExpression(QStringLiteral("\\b(?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA)[A-Z0-9]{16}\\b")),
                     0});
        t.push_back({QStringLiteral("access token"),
                     QRegularExpression(QStringLiteral("\\b(?:gh[pousr]_[A-Za-z0-9]{36,255}|github_pat_[A-Za-z0-9_]{22,255}"
                                                       "|glpat-[A-Za-z0-9_-]{20,255})\\b")),
                     0});
        t.push_back({QStringLiteral("API key"),
                     QRegularExpression(QStringLiteral("\\bsk-[A-Za-z0-9_-]{20,255}")), 0});
        t.push_back({QStringLiteral("chat token"),
                     QRegularExpression(QStringLiteral("\\bxox[abposr]-[A-Za-z0-9-]{10,255}")), 0});
        t.push_back({QStringLiteral("JWT"),
                     QRegularExpression(QStringLiteral(
                         "\\beyJ[A-Za-z0-9_-]{5,4096}\\.eyJ[A-Za-z0-9_-]{5,8192}\\.[A-Za-z0-9_-]{0,4096}")),
                     0});
        // The credentials of an Authorization header, whatever the scheme.
        t.push_back({QStringLiteral("credentials"),
                     QRegularExpression(QStringLiteral("\\b(?:proxy-)?authorization[ \\t]*[:=][ \\t]*"
                                                       "(?:(?:bearer|basic|token|digest|negotiate)[ \\t]+)?"
                                                       "([^\\s\"']{1,4096})"),
                                        ci),
                     1});
        t.push_back({QStringLiteral("token"),
                     QRegularExpression(QStringLiteral("\\bbearer[ \\t]+([A-Za-z0-9._~+/=-]{8,4096})"), ci), 1});
        t.push_back({QStringLiteral("password"),
                     QRegularExpression(QStringLiteral("\\b[a-z][a-z0-9+.-]{1,20}://[^\\s:/@]{1,256}:([^\\s/@]{1,256})@"),
                                        ci),
                     1});
        // name=value anywhere; name: value only as the whole rest of a line
        // (a YAML or header line, not prose such as "passwd: password
        // updated successfully").
        const QString name = QStringLiteral("[A-Za-z0-9_.-]{0,64}(?:password|passwd|pwd|token|secret|api[_-]?key)"
                                            "[A-Za-z0-9_.-]{0,64}");
        t.push_back({QStringLiteral("secret"),
                     QRegularExpression(QStringLiteral("\\b%1[\"']?[ \\t]*=[ \\t]*[\"']?([^\\s\"'&;,]{1,1024})").arg(name), ci),
                     1});
        // A quoted name and value (JSON, a Python dict): anywhere.
        t.push_back({QStringLiteral("secret"),
                     QRegularExpression(QStringLiteral("[\"']%1[\"'][ \\t]*:[ \\t]*[\"']([^\"'\\n]{1,1024})[\"']").arg(name), ci),
                     1});
        t.push_back({QStringLiteral("secret"),
                     QRegularExpression(
                         QStringLiteral("\\b%1[\"']?[ \\t]*:[ \\t]*[\"']?([^\\s\"',]{1,1024})[\"']?,?[ \\t]*$").arg(name),
                         ci | QRegularExpression::MultilineOption),
                     1});
        for (Pattern& p : t)
            p.re.optimize();
        return t;
    }();
    return table;
}

QString applyPattern(const QString& text, const Pattern& pattern, QStringList& found)
{
    QString out;
    qsizetype copied = 0;
    auto it = pattern.re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart(pattern.group);
        const qsizetype end = m.capturedEnd(pattern.group);
        if (start < copied)
            continue;
        // Already a placeholder (a value the known secrets took).
        if (m.captured(pattern.group).startsWith(QLatin1String("[redacted")))
            continue;
        out += QStringView(text).mid(copied, start - copied);
        out += placeholder(pattern.kind);
        copied = end;
        found << pattern.kind;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace

SecretFilter::Result SecretFilter::filter(const QString& text)
{
    Result result;
    result.text = KnownSecrets::redactWrapped(text);
    if (result.text != text)
        result.redactions << QStringLiteral("known secret");
    result.text = redactKeyBlocks(result.text, result.redactions);
    for (const Pattern& pattern : patterns())
        result.text = applyPattern(result.text, pattern, result.redactions);
    return result;
}

} // namespace tarvik

/*
 * Turns port-forwarding rules from text into PortForward values and back, and words them for
 * display. Parsing goes in stages: a line into words, the second word into parts at ':', then each
 * part checked by its position, with the first failure giving the reason. Formatting puts back the
 * brackets that parsing took off, so a written rule can be read again. The list functions apply
 * the single-rule ones line by line, and the loopback checks tell whether a listening address
 * reaches further than its own machine.
 */
#include "features/connections/domain/port_forward.h"

#include "core/util/control_characters.h"

#include <QHostAddress>

namespace tarvik {

namespace {

constexpr int kMaxHostName = 255;

// Splits on ':' outside brackets; a bracketed part loses its brackets.
// Nothing when brackets do not pair up or enclose less than a whole part.
std::optional<QStringList> splitParts(const QString& text)
{
    QStringList parts;
    QString current;
    bool inBrackets = false;
    // Stays true after the closing bracket until the next ':', which is how "[::1]x:80" and
    // "[a][b]" are refused: nothing may follow a bracketed piece within the same part.
    bool bracketed = false;
    for (const QChar c : text) {
        if (inBrackets) {
            if (c == QLatin1Char(']'))
                inBrackets = false;
            else
                current.append(c);
        } else if (c == QLatin1Char('[')) {
            if (!current.isEmpty() || bracketed)
                return std::nullopt;
            inBrackets = true;
            bracketed = true;
        } else if (c == QLatin1Char(']')) {
            return std::nullopt;
        } else if (c == QLatin1Char(':')) {
            parts.append(current);
            current.clear();
            bracketed = false;
        } else {
            if (bracketed)
                return std::nullopt;
            current.append(c);
        }
    }
    if (inBrackets)
        return std::nullopt;
    // The last part has no ':' behind it. It is added even when empty, so "80:" gives two parts
    // and the empty one is left for the caller to judge.
    parts.append(current);
    return parts;
}

std::optional<int> portOf(const QString& text, int lowest)
{
    // Five digits at most keeps toInt() far from overflow, and the digits-only loop refuses the
    // signs that toInt() would take, such as "+80".
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int port = text.toInt();
    if (port < lowest || port > 65535)
        return std::nullopt;
    return port;
}

bool isHostName(const QString& host)
{
    if (host.isEmpty() || host.size() > kMaxHostName)
        return false;
    // A ':' passes, because an IPv6 address has already lost its brackets here. Brackets are
    // refused since they would break the rule's text when it is written and split again.
    for (const QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char(';'))
            return false;
    return true;
}

// The reverse of what splitParts() strips: "::1" becomes "[::1]" so its colons are not taken for
// separators, while "db" stays as it is.
QString bracketed(const QString& host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

QChar letterOf(PortForward::Kind kind)
{
    switch (kind) {
    case PortForward::Kind::local:
        return QLatin1Char('L');
    case PortForward::Kind::remote:
        return QLatin1Char('R');
    case PortForward::Kind::dynamic:
        return QLatin1Char('D');
    }
    // Reached only by a value outside the enum, as each kind returns above.
    return QLatin1Char('L');
}

} // namespace

bool isLoopbackAddress(const QString& address)
{
    if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress reads numeric addresses only and looks nothing up. "*" and host names other
    // than localhost therefore give a null address and count as reaching beyond loopback.
    const QHostAddress parsed(address);
    return !parsed.isNull() && parsed.isLoopback();
}

QString wideListenerWarning(const QStringList& rules, const QString& host)
{
    // Both texts go into one arg() call, so a "%2" inside a rule is not itself replaced.
    return QStringLiteral("%1 listens on an address other computers can reach: anyone on that network can use the "
                          "tunnel into or out of %2 while the session runs.")
        .arg(singleLineText(rules.join(QStringLiteral(", "))), singleLineText(host));
}

QString PortForward::listenAddress() const
{
    if (!bindAddress.isEmpty())
        return bindAddress;
    return kind == Kind::remote ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
}

bool PortForward::bindsBeyondLoopback() const
{
    return !isLoopbackAddress(listenAddress());
}

QString PortForward::describe() const
{
    const QString listen = bracketed(listenAddress()) + QLatin1Char(':')
        + (bindPort == 0 ? QStringLiteral("(any port)") : QString::number(bindPort));
    // For a dynamic rule this is just ":0", and its case below leaves it out.
    const QString target = bracketed(host) + QLatin1Char(':') + QString::number(port);
    switch (kind) {
    case Kind::local:
        return QStringLiteral("%1 → %2 (from the server)").arg(listen, target);
    case Kind::remote:
        return QStringLiteral("server %1 → %2 (from here)").arg(listen, target);
    case Kind::dynamic:
        return QStringLiteral("%1 SOCKS proxy through the server").arg(listen);
    }
    return {};
}

std::optional<PortForward> parsePortForward(const QString& line, QString* error)
{
    // Writes the reason only on failure; after a successful parse the caller's string is as it was
    // before.
    auto fail = [error](const QString& why) -> std::optional<PortForward> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // simplified() turns tabs and runs of blanks into single spaces, so the word count below does
    // not depend on how the line was spaced.
    QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    PortForward rule;
    // Taken off before the words are counted: "L 8080:db:80 manual" drops from three words to the
    // two that each rule must have.
    if (!words.isEmpty() && words.last().compare(QLatin1String("manual"), Qt::CaseInsensitive) == 0) {
        rule.startWithSession = false;
        words.removeLast();
    }
    if (words.size() != 2)
        return fail(QStringLiteral("write a rule as \"L 8080:host:80\", \"R 9000:localhost:3000\" or \"D 1080\""));
    const QString letter = words.at(0).toUpper();
    if (letter == QLatin1String("L"))
        rule.kind = PortForward::Kind::local;
    else if (letter == QLatin1String("R"))
        rule.kind = PortForward::Kind::remote;
    else if (letter == QLatin1String("D"))
        rule.kind = PortForward::Kind::dynamic;
    else
        return fail(QStringLiteral("a rule starts with L, R or D"));
    const std::optional<QStringList> parts = splitParts(words.at(1));
    if (!parts)
        return fail(QStringLiteral("unmatched or misplaced brackets"));
    const bool dynamic = rule.kind == PortForward::Kind::dynamic;
    // The number of parts alone tells whether a bind address was given: "8080:db:80" has three and
    // "[::1]:8080:db:80" four, while a dynamic rule has one or two.
    const qsizetype withoutBind = dynamic ? 1 : 3;
    if (parts->size() != withoutBind && parts->size() != withoutBind + 1)
        return fail(dynamic ? QStringLiteral("a dynamic rule is [address:]port")
                            : QStringLiteral("a rule is [address:]port:host:hostport"));
    // Index of the next part to read. The optional address moves it on by one, so the reads below
    // work for both forms.
    qsizetype i = 0;
    if (parts->size() == withoutBind + 1) {
        const QString bind = parts->at(i++);
        // "*" and an empty address mean every interface, as in OpenSSH.
        rule.bindAddress = bind.isEmpty() ? QStringLiteral("*") : bind;
        if (rule.bindAddress != QLatin1String("*") && !isHostName(rule.bindAddress))
            return fail(QStringLiteral("the address to listen on is not valid"));
    }
    const std::optional<int> bindPort = portOf(parts->at(i++), 0);
    if (!bindPort)
        return fail(QStringLiteral("the port to listen on must be a number from 0 to 65535"));
    rule.bindPort = *bindPort;
    if (!dynamic) {
        rule.host = parts->at(i++);
        if (!isHostName(rule.host))
            return fail(QStringLiteral("the destination host is not valid"));
        const std::optional<int> port = portOf(parts->at(i++), 1);
        if (!port)
            return fail(QStringLiteral("the destination port must be a number from 1 to 65535"));
        rule.port = *port;
    }
    return rule;
}

QString formatPortForward(const PortForward& rule)
{
    QString spec;
    if (!rule.bindAddress.isEmpty())
        spec = bracketed(rule.bindAddress) + QLatin1Char(':');
    // An address typed as empty was stored as "*", so "L :8080:db:80" comes back as "L
    // *:8080:db:80", which parses to the same rule.
    spec += QString::number(rule.bindPort);
    if (rule.kind != PortForward::Kind::dynamic)
        spec += QLatin1Char(':') + bracketed(rule.host) + QLatin1Char(':') + QString::number(rule.port);
    QString line = letterOf(rule.kind) + QLatin1Char(' ') + spec;
    if (!rule.startWithSession)
        line += QStringLiteral(" manual");
    return line;
}

QList<PortForward> parsePortForwards(const QString& text, QStringList* problems)
{
    QList<PortForward> rules;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Skipped lines still advance n, so the number in a problem, n + 1, is the line's place in the
    // whole text.
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString why;
        if (auto rule = parsePortForward(line, &why))
            rules.append(*rule);
        else if (problems)
            problems->append(QStringLiteral("line %1: %2").arg(n + 1).arg(why));
    }
    return rules;
}

QString formatPortForwards(const QList<PortForward>& rules)
{
    QStringList lines;
    for (const PortForward& rule : rules)
        lines.append(formatPortForward(rule));
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarvik

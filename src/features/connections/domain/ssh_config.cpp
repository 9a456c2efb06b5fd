/*
 * Reads an OpenSSH client configuration with its includes and works out the settings for one
 * alias. The constructor walks the include tree to gather the aliases; resolve() walks it again
 * for a single alias, tracking which blocks apply and filling a host record on the way. Both take
 * their lines from load(), which parses a file and keeps the result by path. Files and wildcards
 * are reached through the two functions given to the constructor. Trouble is recorded through
 * note() and the walk carries on, so one bad line costs only itself or its block.
 */
#include "features/connections/domain/ssh_config.h"

#include "features/connections/domain/port_forward.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <glob.h>

namespace tarvik {

QString SshConfigProblem::text() const
{
    return line > 0 ? QStringLiteral("%1, line %2: %3").arg(file).arg(line).arg(message)
                    : QStringLiteral("%1: %2").arg(file, message);
}

bool sshPatternMatches(const QString& text, const QString& pattern)
{
    // Iterative '*' / '?' match with one backtrack point, as OpenSSH's
    // match_pattern, without recursion on hostile patterns.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < text.size()) {
        if (p < pattern.size()
            && (pattern[p] == QLatin1Char('?') || pattern[p].toLower() == text[t].toLower())) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            // Remembers the '*' and first lets it match nothing. For "db12" against "d*2" the
            // mismatches at 'b' and '1' each stretch it by one character, until '2' fits and both
            // strings end together.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // Going back to the latest '*' is enough: an earlier one never needs to take more once
            // a later one has been reached.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars, which can match nothing, may remain: "db" matches "db*"
    // but not "db?".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

bool sshPatternListMatches(const QString& text, const QString& list)
{
    bool matched = false;
    for (const QString& item : list.split(QLatin1Char(','))) {
        const bool negated = item.startsWith(QLatin1Char('!'));
        const QString pattern = negated ? item.mid(1) : item;
        if (pattern.isEmpty())
            continue;
        if (sshPatternMatches(text, pattern)) {
            // A negated item decides at once wherever it stands, so "*,!db" refuses "db". A list
            // of negated items alone matches nothing, since matched is never set.
            if (negated)
                return false;
            matched = true;
        }
    }
    return matched;
}

std::optional<QStringList> splitSshConfigWords(const QString& line)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
            ++i;
        if (i >= n)
            break;
        // A '#' starts a comment only where a word would begin; in "a#b" it is an ordinary
        // character.
        if (line[i] == QLatin1Char('#'))
            break;
        QString word;
        // Null while outside quotes, otherwise the character that has to close them; the other
        // kind of quote is then plain text.
        QChar quote;
        // Tells an empty quoted word from no word, so "" written in the file yields an empty
        // argument.
        bool started = false;
        while (i < n) {
            const QChar c = line[i];
            if (quote.isNull() && (c == QLatin1Char(' ') || c == QLatin1Char('\t')))
                break;
            // Only an escaped backslash, quote or, outside quotes, space loses its backslash.
            // Before other characters the backslash is kept, so a\b stays a\b.
            if (c == QLatin1Char('\\') && i + 1 < n
                && (line[i + 1] == QLatin1Char('\\') || line[i + 1] == QLatin1Char('"')
                    || line[i + 1] == QLatin1Char('\'') || (quote.isNull() && line[i + 1] == QLatin1Char(' ')))) {
                word += line[i + 1];
                i += 2;
                started = true;
                continue;
            }
            // A quote may open in the middle of a word, and closing it does not end the word: a"b
            // c"d gives the single word ab cd.
            if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                quote = c;
                started = true;
                ++i;
                continue;
            }
            if (!quote.isNull() && c == quote) {
                quote = QChar();
                ++i;
                continue;
            }
            word += c;
            started = true;
            ++i;
        }
        if (!quote.isNull())
            return std::nullopt;
        if (started)
            words << word;
    }
    return words;
}

namespace {
// The keywords the app takes from a host's block.
const QSet<QString>& takenKeywords()
{
    // Written in lower case because load() lowers each keyword before it is compared.
    static const QSet<QString> keys{QStringLiteral("hostname"),      QStringLiteral("user"),
                                    QStringLiteral("port"),          QStringLiteral("identityfile"),
                                    QStringLiteral("identityagent"), QStringLiteral("forwardagent"),
                                    QStringLiteral("proxyjump"),     QStringLiteral("serveraliveinterval"),
                                    QStringLiteral("localforward"),  QStringLiteral("remoteforward"),
                                    QStringLiteral("dynamicforward")};
    return keys;
}

bool hasWildcard(const QString& pattern)
{
    // '[' is left out because host patterns treat it literally; includePaths() tests for it
    // separately, as file globbing gives it a meaning.
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
}

// A line with bytes no config file holds (NUL, other C0 controls but tab,
// DEL): binary junk rather than a setting.
bool hasControlCharacters(const QString& line)
{
    for (const QChar c : line)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            return true;
    return false;
}
} // namespace

// The state of one host's resolution.
struct SshConfig::Walk {
    QString alias;
    // Match host and Match user read the values gathered here so far, so a block's outcome depends
    // on the lines before it.
    SshConfigHost host;
    // Keywords that take a single value and have already been met; later lines with them are
    // passed over.
    QSet<QString> seen;
    // True from the start, because settings above the first Host or Match line apply to each host.
    bool active = true;
    int visits = 0;
};

SshConfig::SshConfig(QString path, QString home, QString localUser, ReadFile read, Glob glob)
    : m_path(std::move(path)),
      m_home(std::move(home)),
      m_localUser(std::move(localUser)),
      m_read(std::move(read)),
      m_glob(std::move(glob))
{
    QStringList stack;
    int visits = 0;
    // Needs m_read and m_glob in place, as it loads the files right away.
    collectAliases(m_path, stack, visits);
}

void SshConfig::note(const QString& file, int line, const QString& message) const
{
    const SshConfigProblem problem{file, line, message};
    // Each resolve() walks the same lines again, so without this test a problem would be listed
    // once per resolved alias.
    if (!m_problems.contains(problem))
        m_problems << problem;
}

const SshConfig::File& SshConfig::load(const QString& path) const
{
    if (auto it = m_files.constFind(path); it != m_files.constEnd())
        return *it;
    File file;
    QString error;
    const std::optional<QByteArray> bytes = m_read ? m_read(path, &error) : std::nullopt;
    if (!bytes) {
        // A file that fails is cached too, with no lines, so it is not tried again at each include
        // or resolve().
        note(path, 0, error.isEmpty() ? QStringLiteral("cannot be read") : error);
    } else if (bytes->size() > maxFileBytes) {
        note(path, 0, QStringLiteral("is larger than %1 MB and was not read").arg(maxFileBytes / (qint64{1024} * 1024)));
    } else {
        file.readable = true;
        const QList<QByteArray> raw = bytes->split('\n');
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const int number = static_cast<int>(i + 1);
            QByteArray bytesOfLine = raw[i];
            if (bytesOfLine.endsWith('\r'))
                bytesOfLine.chop(1);
            // Counted in bytes, before decoding, so a line in a non-ASCII script reaches the limit
            // with fewer characters.
            if (bytesOfLine.size() > maxLineChars) {
                note(path, number, QStringLiteral("the line is longer than %1 characters and was skipped").arg(maxLineChars));
                continue;
            }
            const QString text = QString::fromUtf8(bytesOfLine);
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
                continue;
            // Comes after the comment test, so odd bytes inside a comment line are not reported.
            if (hasControlCharacters(text)) {
                note(path, number, QStringLiteral("the line holds control characters (binary data?) and was skipped"));
                continue;
            }
            // "Keyword value", "Keyword=value" or "Keyword = value".
            static const QRegularExpression head(QStringLiteral("^\\s*([^\\s=]+)\\s*(?:=\\s*)?(.*)$"));
            // "Port 22", "Port=22" and "Port = 22" all give "Port" and "22". A line beginning with
            // '=' has no keyword and is dropped without a note.
            const QRegularExpressionMatch m = head.match(text);
            if (!m.hasMatch())
                continue;
            const std::optional<QStringList> args = splitSshConfigWords(m.captured(2));
            if (!args) {
                note(path, number, QStringLiteral("a quote is not closed; the line was skipped"));
                continue;
            }
            // Only the keyword is lowered; arguments keep their case, which paths and user names
            // need. A keyword without arguments is kept with an empty list.
            file.lines.append({m.captured(1).toLower(), *args, number});
        }
    }
    // The callers hold this reference while nested includes insert further files, so entries of
    // m_files must stay where they are on insertion.
    return *m_files.insert(path, file);
}

QStringList SshConfig::includePaths(const QString& arg) const
{
    QString pattern = arg;
    // Only the user's own "~" is expanded: "~/conf" becomes the home directory plus "/conf", while
    // "~bob/conf" falls to the next branch and is looked for under .ssh.
    if (pattern == QLatin1String("~") || pattern.startsWith(QStringLiteral("~/")))
        pattern = m_home + pattern.mid(1);
    else if (!QDir::isAbsolutePath(pattern))
        pattern = m_home + QStringLiteral("/.ssh/") + pattern;
    // A plain name is returned without checking that it exists, so load() can report it missing; a
    // wildcard that finds nothing just yields no files.
    if (!hasWildcard(pattern) && !pattern.contains(QLatin1Char('[')))
        return {pattern};
    return m_glob ? m_glob(pattern) : QStringList{};
}

void SshConfig::collectAliases(const QString& path, QStringList& stack, int& visits)
{
    // The stack holds the files from the top one down to here, not all that were visited. Only a
    // file that includes itself, directly or through others, is stopped; two siblings may include
    // the same one.
    if (stack.contains(path) || stack.size() > maxIncludeDepth)
        return;
    // The depth limit alone does not bound the work: ten includes in each file make a thousand
    // visits at the third level down. The note names the top file, so note() keeps a single entry
    // however many branches are cut off.
    if (++visits > maxFileVisits) {
        note(stack.value(0, path), 0,
             QStringLiteral("Include names more than %1 files in all; the rest were not read").arg(maxFileVisits));
        return;
    }
    stack << path;
    const File& file = load(path);
    for (const Line& line : file.lines) {
        if (line.keyword == QLatin1String("host")) {
            // Only plain names can be offered as aliases: a wildcard or negated pattern names no
            // one host. Match blocks and the conditions around an Include play no part here.
            for (const QString& pattern : line.args)
                if (!pattern.startsWith(QLatin1Char('!')) && !hasWildcard(pattern) && !m_aliases.contains(pattern))
                    m_aliases << pattern;
        } else if (line.keyword == QLatin1String("include")) {
            for (const QString& arg : line.args)
                for (const QString& included : includePaths(arg)) {
                    if (stack.contains(included))
                        note(path, line.number, QStringLiteral("Include loops back to %1; not followed").arg(included));
                    else if (stack.size() >= maxIncludeDepth)
                        note(path, line.number,
                             QStringLiteral("Include goes deeper than %1 files; %2 not read").arg(maxIncludeDepth).arg(included));
                    else
                        collectAliases(included, stack, visits);
                }
        }
    }
    stack.removeLast();
}

// Applies the lines in file order to the state in w. neverMatch is set for files included from a
// block that does not apply: they stay inactive throughout, even where their own Host or Match
// lines fit the alias.
void SshConfig::walk(const QString& path, Walk& w, QStringList& stack, bool neverMatch) const
{
    // Silent, since collectAliases() reports these limits. Returning before the path is pushed
    // keeps the stack balanced.
    if (stack.contains(path) || stack.size() >= maxIncludeDepth || ++w.visits > maxFileVisits)
        return;
    stack << path;
    const File& file = load(path);
    for (const Line& line : file.lines) {
        if (line.keyword == QLatin1String("host")) {
            bool positive = false;
            bool negative = false;
            for (const QString& arg : line.args) {
                const bool negated = arg.startsWith(QLatin1Char('!'));
                if (sshPatternMatches(w.alias, negated ? arg.mid(1) : arg)) {
                    if (negated)
                        negative = true;
                    else
                        positive = true;
                }
            }
            // One matching negated pattern outweighs the others: with "Host *.lan !gw.lan", the
            // alias gw.lan sets both flags and the block is off. Negated patterns alone never
            // switch a block on.
            w.active = !neverMatch && positive && !negative;
            continue;
        }
        if (line.keyword == QLatin1String("match")) {
            bool result = true;
            for (qsizetype i = 0; i < line.args.size(); ++i) {
                QString criterion = line.args[i].toLower();
                const bool negated = criterion.startsWith(QLatin1Char('!'));
                if (negated)
                    criterion = criterion.mid(1);
                bool value = false;
                if (criterion == QLatin1String("all") || criterion == QLatin1String("final")) {
                    value = true;
                } else if (criterion == QLatin1String("canonical")) {
                    // Host names are not canonicalised in this walk, so "canonical" fails and
                    // "!canonical" holds.
                    value = false;
                } else if (i + 1 >= line.args.size()) {
                    note(path, line.number, QStringLiteral("Match %1 has no argument; the block never applies").arg(criterion));
                    value = negated; // cancels out to "false" below
                } else {
                    // Steps over the argument as well, so the loop goes on with the next
                    // criterion.
                    const QString arg = line.args[++i];
                    // Tests the HostName taken so far, not the alias, once there is one: for alias
                    // db, "Match host *.lan" fits only after a line has set HostName to something
                    // like db.lan.
                    if (criterion == QLatin1String("host"))
                        value = sshPatternListMatches(w.host.hostName.isEmpty() ? w.alias : w.host.hostName, arg);
                    else if (criterion == QLatin1String("originalhost"))
                        value = sshPatternListMatches(w.alias, arg);
                    else if (criterion == QLatin1String("user"))
                        value = sshPatternListMatches(w.host.user.value_or(m_localUser), arg);
                    else if (criterion == QLatin1String("localuser"))
                        value = sshPatternListMatches(m_localUser, arg);
                    else if (criterion == QLatin1String("exec")) {
                        note(path, line.number, QStringLiteral("Match exec is never run here; the block does not apply"));
                        result = false;
                        // Skips the negation below, so "!exec" does not turn the refusal into a
                        // match. The loop goes on rather than stopping, so later criteria can
                        // still add their notes.
                        continue;
                    } else {
                        note(path, line.number,
                             QStringLiteral("Match %1 is not supported; the block does not apply").arg(criterion));
                        result = false;
                        continue;
                    }
                }
                if (negated)
                    value = !value;
                result = result && value;
            }
            w.active = !neverMatch && result;
            continue;
        }
        if (line.keyword == QLatin1String("include")) {
            // The included file starts with the current state, so its lines before any Host or
            // Match belong to the block around the Include.
            const bool outer = w.active;
            for (const QString& arg : line.args)
                for (const QString& included : includePaths(arg))
                    walk(included, w, stack, neverMatch || !outer);
            // As OpenSSH: a Host or Match inside an included file ends at its end.
            w.active = outer;
            continue;
        }
        if (!w.active)
            continue;
        const QString& key = line.keyword;
        const QString value = line.args.value(0);
        if (!takenKeywords().contains(key)) {
            if (!w.host.ignored.contains(key))
                w.host.ignored << key;
            continue;
        }
        // Adds up over all matching blocks, in file order and without repeats, so it is handled
        // before the rule that the first value wins.
        if (key == QLatin1String("identityfile")) {
            if (!value.isEmpty() && !w.host.identityFiles.contains(value))
                w.host.identityFiles << value;
            continue;
        }
        // Past the filter above, only the three forwarding keywords end this way; "forwardagent"
        // does not and is handled further down.
        if (key.endsWith(QLatin1String("forward"))) {
            // "LocalForward [address:]port host:hostport", the same for
            // RemoteForward, "DynamicForward [address:]port".
            const bool dynamic = key == QLatin1String("dynamicforward");
            const bool local = key == QLatin1String("localforward");
            const QString letter = dynamic ? QStringLiteral("D") : local ? QStringLiteral("L") : QStringLiteral("R");
            const QString name = dynamic ? QStringLiteral("DynamicForward")
                : local                  ? QStringLiteral("LocalForward")
                                         : QStringLiteral("RemoteForward");
            QString why;
            std::optional<PortForward> rule;
            // The two arguments are joined with ':' into the rule form of parsePortForward():
            // "LocalForward 8080 db:80" becomes "L 8080:db:80".
            if (line.args.size() == (dynamic ? 1 : 2))
                rule = parsePortForward(letter + QLatin1Char(' ') + line.args.join(QLatin1Char(':')), &why);
            else
                why = dynamic ? QStringLiteral("takes one [address:]port")
                              : QStringLiteral("takes [address:]port and host:hostport (sockets and a remote SOCKS "
                                               "proxy are not supported)");
            if (!rule) {
                note(path, line.number, QStringLiteral("%1 not used: %2").arg(name, why));
                continue;
            }
            // Comparing the canonical text drops the same forward met twice, even if it was spaced
            // or bracketed differently.
            const QString written = formatPortForward(*rule);
            if (!w.host.portForwards.contains(written))
                w.host.portForwards << written;
            continue;
        }
        // The first value obtained wins.
        if (w.seen.contains(key) || line.args.isEmpty())
            continue;
        // Marked before the value is checked, so a Port that is not a number still shuts out later
        // Port lines and the port stays unset.
        w.seen << key;
        if (key == QLatin1String("hostname")) {
            QString name;
            // Expands "%h" to the alias and "%%" to a percent sign: "%h.lan" for alias db gives
            // "db.lan". Other sequences, and a '%' at the very end, are kept as written.
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == QLatin1Char('%') && i + 1 < value.size()) {
                    const QChar t = value[++i];
                    if (t == QLatin1Char('h'))
                        name += w.alias;
                    else if (t == QLatin1Char('%'))
                        name += QLatin1Char('%');
                    else
                        name += QLatin1Char('%') + t;
                } else {
                    name += value[i];
                }
            }
            w.host.hostName = name.toLower();
        } else if (key == QLatin1String("user")) {
            w.host.user = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            const int port = value.toInt(&ok);
            if (ok && port > 0 && port <= 65535)
                w.host.port = port;
            else
                note(path, line.number, QStringLiteral("\"%1\" is not a port").arg(value.left(40)));
        } else if (key == QLatin1String("identityagent")) {
            w.host.identityAgent = value;
        } else if (key == QLatin1String("forwardagent")) {
            // Besides "yes", the keyword can name an agent socket or a variable, so whatever is
            // not "no" turns forwarding on.
            w.host.forwardAgent = value.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0;
        } else if (key == QLatin1String("proxyjump")) {
            w.host.proxyJump = value;
        } else if (key == QLatin1String("serveraliveinterval")) {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            if (ok && seconds >= 0)
                w.host.serverAliveInterval = seconds;
            else
                note(path, line.number, QStringLiteral("\"%1\" is not a number of seconds").arg(value.left(40)));
        }
    }
    stack.removeLast();
}

SshConfigHost SshConfig::resolve(const QString& alias) const
{
    Walk w;
    w.alias = alias;
    w.host.alias = alias;
    QStringList stack;
    walk(m_path, w, stack, false);
    // Filled in only after the walk: an empty hostName is what lets a later HostName line or Match
    // host tell that none was set yet.
    if (w.host.hostName.isEmpty())
        w.host.hostName = alias.toLower();
    return w.host;
}

SshConfig::ReadFile SshConfig::diskReader()
{
    return [](const QString& path, QString* error) -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Whether the file exists is asked only after opening failed, to choose the wording.
            if (error)
                *error = file.exists() ? QStringLiteral("cannot be read (%1)").arg(file.errorString())
                                       : QStringLiteral("does not exist");
            return std::nullopt;
        }
        // One byte more than the limit tells a file that is too large.
        return file.read(maxFileBytes + 1);
    };
}

SshConfig::Glob SshConfig::diskGlob()
{
    return [](const QString& pattern) {
        QStringList out;
        // Zeroed so that globfree() below has a defined structure to release when glob() fails.
        glob_t g{};
        const QByteArray p = QFile::encodeName(pattern);
        // Called without flags, glob() returns the paths sorted, which fixes the order of includes
        // and so which value comes first. No match is a non-zero result and leaves the list empty.
        if (::glob(p.constData(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i)
                out << QFile::decodeName(g.gl_pathv[i]);
        globfree(&g);
        return out;
    };
}

} // namespace tarvik

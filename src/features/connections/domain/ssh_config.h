#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvik {

// A problem met while reading an OpenSSH client config, for the import sheet.
struct SshConfigProblem {
    QString file;
    int line = 0; // 0: the file as a whole
    QString message;

    QString text() const;
    bool operator==(const SshConfigProblem&) const = default;
};

// What the app takes from ~/.ssh/config for one Host alias, as OpenSSH would
// resolve it: the first value obtained for each keyword wins, IdentityFile
// and the forwards accumulate. Unset members are what OpenSSH defaults to (HostName: the
// alias; User: the local user; Port: 22).
struct SshConfigHost {
    QString alias;
    QString hostName;
    std::optional<QString> user;
    std::optional<int> port;
    QStringList identityFiles;
    std::optional<QString> identityAgent;
    std::optional<bool> forwardAgent;
    std::optional<QString> proxyJump;
    std::optional<int> serverAliveInterval;
    // LocalForward, RemoteForward and DynamicForward, accumulated as OpenSSH
    // does, each as a port-forwarding rule line ("L 8080:localhost:80").
    QStringList portForwards;
    // Keywords that apply to this host and that the app does not use (each
    // once, lower case, in the order met), e.g. "proxycommand", "localforward".
    QStringList ignored;
};

// OpenSSH's client configuration, parsed without running anything: keywords
// in any case, "keyword value" or "keyword=value", quoted arguments, comments;
// Host with several patterns, wildcards and "!" negation; Match with all,
// host, originalhost, user and localuser (and "!"), where exec is never run
// and counts as not matching; Include with globs, relative to ~/.ssh, at
// most 16 deep and never in a loop. Nothing from it is ever executed
// (ProxyCommand, LocalCommand, Match exec, KnownHostsCommand).
//
// Reading is through `ReadFile` (so tests and the fuzzer use no disk); every
// line that cannot be used is a problem naming the file and the line, and the
// rest is still read: a file larger than `maxFileBytes`, a line longer than
// `maxLineChars`, a line with NUL or other control bytes, an unreadable or
// looping Include, more than `maxFileVisits` files, an unknown Match
// criterion.
class SshConfig {
public:
    static constexpr qint64 maxFileBytes = qint64{4} * 1024 * 1024;
    static constexpr int maxLineChars = 64 * 1024;
    static constexpr int maxIncludeDepth = 16;
    // Files read per pass over the configuration (Include can branch at
    // every level: without a budget a few lines name millions of reads).
    static constexpr int maxFileVisits = 256;

    // The file's bytes, or nothing with `error` set.
    using ReadFile = std::function<std::optional<QByteArray>(const QString& path, QString* error)>;
    // The paths a glob names, sorted (as glob(3) gives them).
    using Glob = std::function<QStringList(const QString& pattern)>;

    // `home` expands "~" and anchors relative Include paths ("<home>/.ssh").
    SshConfig(QString path, QString home, QString localUser, ReadFile read, Glob glob);

    // The concrete aliases named on Host lines of every file reached, in
    // order, without duplicates; patterns with wildcards and negated ones are
    // not hosts.
    QStringList hostAliases() const { return m_aliases; }
    SshConfigHost resolve(const QString& alias) const;
    // Problems met while reading, and while resolving any host so far.
    QList<SshConfigProblem> problems() const { return m_problems; }

    // The default file readers: the disk, with the size limit applied.
    static ReadFile diskReader();
    static Glob diskGlob();

private:
    struct Line {
        QString keyword; // lower case
        QStringList args;
        int number = 0;
    };
    struct File {
        bool readable = false;
        QList<Line> lines;
    };
    struct Walk;

    const File& load(const QString& path) const;
    void collectAliases(const QString& path, QStringList& stack, int& visits);
    void walk(const QString& path, Walk& w, QStringList& stack, bool neverMatch) const;
    QStringList includePaths(const QString& arg) const;
    void note(const QString& file, int line, const QString& message) const;

    QString m_path;
    QString m_home;
    QString m_localUser;
    ReadFile m_read;
    Glob m_glob;
    mutable QHash<QString, File> m_files;
    mutable QList<SshConfigProblem> m_problems;
    QStringList m_aliases;
};

// OpenSSH's pattern match (case-insensitive, '*' and '?'), one pattern.
bool sshPatternMatches(const QString& text, const QString& pattern);
// A comma-separated pattern list with "!" negation: some positive pattern
// matches and no negated one does.
bool sshPatternListMatches(const QString& text, const QString& list);
// OpenSSH's splitting of a config line into words: blanks separate, double
// or single quotes group, a word starting with '#' ends the line. Nothing
// when a quote is left open.
std::optional<QStringList> splitSshConfigWords(const QString& line);

} // namespace tarvik

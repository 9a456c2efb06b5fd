#include "features/ai/domain/shell_commands.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarvik {

namespace {

constexpr int kMaxDepth = 32;
constexpr qsizetype kMaxLine = qsizetype{64} * 1024;

class Splitter {
public:
    explicit Splitter(const QString& text) : m_text(text.left(kMaxLine)) {}

    // Reads from m_at until `close` (or the end); appends what it finds.
    void parse(QChar close, int depth, QList<ShellPipeline>& out)
    {
        QList<ShellPipeline> nested;
        ShellPipeline pipeline;
        ShellCommand command;
        QString word;
        bool inWord = false;
        auto endWord = [&] {
            if (inWord)
                command.words.append(word);
            word.clear();
            inWord = false;
        };
        auto endCommand = [&] {
            endWord();
            if (!command.words.isEmpty())
                pipeline.append(command);
            command = {};
        };
        auto endPipeline = [&] {
            endCommand();
            if (!pipeline.isEmpty())
                out.append(pipeline);
            pipeline = {};
            out.append(nested);
            nested.clear();
        };
        // Subshells opened at this level: their ')' is not ours.
        int parens = 0;
        while (m_at < m_text.size()) {
            const QChar c = m_text.at(m_at);
            if (!close.isNull() && c == close && !(c == QLatin1Char(')') && parens > 0)) {
                ++m_at;
                endPipeline();
                return;
            }
            if (c == QLatin1Char('\\')) {
                if (m_at + 1 < m_text.size()) {
                    if (m_text.at(m_at + 1) != QLatin1Char('\n')) {
                        word += m_text.at(m_at + 1);
                        inWord = true;
                    }
                    m_at += 2;
                } else {
                    ++m_at;
                }
                continue;
            }
            if (c == QLatin1Char('\'')) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\''), m_at + 1);
                const qsizetype stop = end < 0 ? m_text.size() : end;
                word += QStringView(m_text).mid(m_at + 1, stop - m_at - 1);
                inWord = true;
                m_at = stop + 1;
                continue;
            }
            if (c == QLatin1Char('"')) {
                ++m_at;
                inWord = true;
                while (m_at < m_text.size() && m_text.at(m_at) != QLatin1Char('"')) {
                    const QChar d = m_text.at(m_at);
                    if (d == QLatin1Char('\\') && m_at + 1 < m_text.size()) {
                        const QChar e = m_text.at(m_at + 1);
                        if (e == QLatin1Char('"') || e == QLatin1Char('\\') || e == QLatin1Char('$')
                            || e == QLatin1Char('`')) {
                            word += e;
                            m_at += 2;
                            continue;
                        }
                        if (e == QLatin1Char('\n')) {
                            m_at += 2;
                            continue;
                        }
                    }
                    if (substitution(depth, nested, word))
                        continue;
                    word += d;
                    ++m_at;
                }
                ++m_at;
                continue;
            }
            if (substitution(depth, nested, word)) {
                inWord = true;
                continue;
            }
            // <( ) and >( ): commands whose output or input is a file name.
            if ((c == QLatin1Char('<') || c == QLatin1Char('>')) && !inWord && m_at + 1 < m_text.size()
                && m_text.at(m_at + 1) == QLatin1Char('(')) {
                m_at += 2;
                inner(QLatin1Char(')'), depth, nested);
                word += QStringLiteral("<(…)");
                inWord = true;
                continue;
            }
            if (c == QLatin1Char('#') && !inWord) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_at);
                m_at = end < 0 ? m_text.size() : end;
                continue;
            }
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')) {
                endWord();
                ++m_at;
                continue;
            }
            if (c == QLatin1Char('\n') || c == QLatin1Char(';')) {
                endPipeline();
                ++m_at;
                continue;
            }
            if (c == QLatin1Char('&') || c == QLatin1Char('|')) {
                const bool doubled = m_at + 1 < m_text.size() && m_text.at(m_at + 1) == c;
                // "&>" and ">&" are redirections, not separators.
                if (c == QLatin1Char('&') && !doubled && m_at + 1 < m_text.size()
                    && m_text.at(m_at + 1) == QLatin1Char('>')) {
                    endWord();
                    command.words.append(QStringLiteral("&>"));
                    m_at += 2;
                    continue;
                }
                if (c == QLatin1Char('|') && !doubled) {
                    endCommand();
                    m_at += m_at + 1 < m_text.size() && m_text.at(m_at + 1) == QLatin1Char('&') ? 2 : 1;
                    continue;
                }
                endPipeline();
                m_at += doubled ? 2 : 1;
                continue;
            }
            if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('{') || c == QLatin1Char('}')) {
                // Subshells and groups: their commands are commands too.
                if (c == QLatin1Char('(') || c == QLatin1Char(')') || !inWord) {
                    if (c == QLatin1Char('('))
                        ++parens;
                    else if (c == QLatin1Char(')') && parens > 0)
                        --parens;
                    endPipeline();
                    ++m_at;
                    continue;
                }
            }
            if (c == QLatin1Char('>') || c == QLatin1Char('<')) {
                // The descriptor before it ("2>") goes with the operator.
                QString op;
                if (inWord && !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar d) { return d.isDigit(); })) {
                    op = word;
                    word.clear();
                    inWord = false;
                }
                endWord();
                while (m_at < m_text.size()
                       && (m_text.at(m_at) == QLatin1Char('>') || m_text.at(m_at) == QLatin1Char('<')
                           || (m_text.at(m_at) == QLatin1Char('&') && !op.isEmpty()))) {
                    op += m_text.at(m_at);
                    ++m_at;
                }
                command.words.append(op);
                continue;
            }
            word += c;
            inWord = true;
            ++m_at;
        }
        endPipeline();
    }

private:
    // $( … ) and ` … ` at m_at: parsed as commands of their own; the word
    // gets a mark instead. False when there is none here.
    bool substitution(int depth, QList<ShellPipeline>& nested, QString& word)
    {
        const QChar c = m_text.at(m_at);
        if (c == QLatin1Char('$') && m_at + 1 < m_text.size() && m_text.at(m_at + 1) == QLatin1Char('(')) {
            // $(( )) is arithmetic, not a command.
            if (m_at + 2 < m_text.size() && m_text.at(m_at + 2) == QLatin1Char('(')) {
                word += QStringLiteral("$((");
                m_at += 3;
                return true;
            }
            m_at += 2;
            inner(QLatin1Char(')'), depth, nested);
            word += QStringLiteral("$(…)");
            return true;
        }
        if (c == QLatin1Char('`')) {
            ++m_at;
            inner(QLatin1Char('`'), depth, nested);
            word += QStringLiteral("$(…)");
            return true;
        }
        return false;
    }

    void inner(QChar close, int depth, QList<ShellPipeline>& nested)
    {
        if (depth >= kMaxDepth) {
            m_at = m_text.size();
            return;
        }
        parse(close, depth + 1, nested);
    }

    QString m_text;
    qsizetype m_at = 0;
};

QString programOf(const QString& word)
{
    const qsizetype slash = word.lastIndexOf(QLatin1Char('/'));
    return (slash < 0 ? word : word.mid(slash + 1)).toLower();
}

// The command without the wrappers that run the rest of it.
QStringList unwrapped(QStringList words)
{
    static const QSet<QString> plain{QStringLiteral("nohup"), QStringLiteral("time"), QStringLiteral("command"),
                                     QStringLiteral("exec"), QStringLiteral("builtin")};
    for (int guard = 0; guard < 16 && !words.isEmpty(); ++guard) {
        // Leading assignments (LANG=C rm …).
        while (!words.isEmpty() && words.first().contains(QLatin1Char('='))
               && !words.first().startsWith(QLatin1Char('=')) && !words.first().startsWith(QLatin1Char('-')))
            words.removeFirst();
        if (words.isEmpty())
            break;
        const QString program = programOf(words.first());
        if (plain.contains(program)) {
            words.removeFirst();
            continue;
        }
        if (program == QLatin1String("sudo") || program == QLatin1String("doas") || program == QLatin1String("env")
            || program == QLatin1String("nice") || program == QLatin1String("stdbuf")
            || program == QLatin1String("timeout") || program == QLatin1String("ionice")) {
            words.removeFirst();
            // Options, and the values of those that take one.
            static const QHash<QString, QSet<QString>> withValue{
                {QStringLiteral("sudo"), {"-u", "-g", "-C", "-h", "-p", "-U", "-r", "-t", "-D"}},
                {QStringLiteral("doas"), {"-u", "-C"}},
                {QStringLiteral("env"), {"-u", "-C", "-S"}},
                {QStringLiteral("nice"), {"-n"}},
                {QStringLiteral("stdbuf"), {"-i", "-o", "-e"}},
                {QStringLiteral("timeout"), {"-s", "-k"}},
                {QStringLiteral("ionice"), {"-c", "-n", "-p"}},
            };
            const QSet<QString> takesValue = withValue.value(program);
            while (!words.isEmpty() && words.first().startsWith(QLatin1Char('-'))) {
                const QString option = words.takeFirst();
                if (option == QLatin1String("--"))
                    break;
                if (takesValue.contains(option) && !words.isEmpty())
                    words.removeFirst();
            }
            // env's own assignments.
            while (program == QLatin1String("env") && !words.isEmpty() && words.first().contains(QLatin1Char('=')))
                words.removeFirst();
            // timeout's duration.
            if (program == QLatin1String("timeout") && !words.isEmpty())
                words.removeFirst();
            continue;
        }
        break;
    }
    return words;
}

bool isShell(const QString& program)
{
    static const QSet<QString> shells{QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("zsh"),
                                      QStringLiteral("dash"), QStringLiteral("ksh"), QStringLiteral("fish"),
                                      QStringLiteral("ash"), QStringLiteral("busybox")};
    return shells.contains(program);
}

bool isInterpreter(const QString& program)
{
    static const QSet<QString> others{QStringLiteral("python"), QStringLiteral("python3"), QStringLiteral("python2"),
                                      QStringLiteral("perl"),   QStringLiteral("ruby"),    QStringLiteral("node"),
                                      QStringLiteral("php"),    QStringLiteral("lua")};
    return isShell(program) || others.contains(program);
}

bool isDownloader(const QString& program)
{
    return program == QLatin1String("curl") || program == QLatin1String("wget") || program == QLatin1String("fetch")
        || program == QLatin1String("aria2c");
}

// Short options combined ("-rf") or long ones.
bool hasOption(const QStringList& args, QChar shortName, const QString& longName)
{
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            return false;
        if (a == longName)
            return true;
        if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--")) && a.contains(shortName))
            return true;
    }
    return false;
}

bool isSystemPath(const QString& path)
{
    static const QStringList roots{QStringLiteral("/etc"),  QStringLiteral("/boot"), QStringLiteral("/usr"),
                                   QStringLiteral("/bin"),  QStringLiteral("/sbin"), QStringLiteral("/lib"),
                                   QStringLiteral("/lib64"), QStringLiteral("/var"), QStringLiteral("/opt"),
                                   QStringLiteral("/root"), QStringLiteral("/dev"),  QStringLiteral("/sys"),
                                   QStringLiteral("/proc"), QStringLiteral("/home")};
    if (path == QLatin1String("/") || path == QLatin1String("/*"))
        return true;
    for (const QString& root : roots)
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    return false;
}

bool isRootTree(const QString& path)
{
    // "/" itself or a top-level folder of it.
    if (path == QLatin1String("/") || path == QLatin1String("/*"))
        return true;
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QString rest = path.mid(1).chopped(path.endsWith(QLatin1Char('/')) ? 1 : 0);
    return !rest.isEmpty() && !rest.contains(QLatin1Char('/')) && isSystemPath(path);
}

void commandReasons(const QStringList& raw, QStringList& reasons)
{
    const QStringList words = unwrapped(raw);
    if (words.isEmpty())
        return;
    const QString program = programOf(words.first());
    const QStringList args = words.mid(1);
    auto add = [&reasons](const QString& reason) {
        if (!reasons.contains(reason))
            reasons.append(reason);
    };
    if (program == QLatin1String("rm")) {
        if (args.contains(QLatin1String("--no-preserve-root")))
            add(QStringLiteral("deletes files even from / (--no-preserve-root)"));
        const bool recursive = hasOption(args, QLatin1Char('r'), QStringLiteral("--recursive"))
            || hasOption(args, QLatin1Char('R'), QStringLiteral("--recursive"));
        if (recursive || hasOption(args, QLatin1Char('f'), QStringLiteral("--force")))
            add(recursive ? QStringLiteral("recursively deletes files (-rf)")
                          : QStringLiteral("deletes files without asking (-f)"));
    } else if (program == QLatin1String("find")) {
        if (args.contains(QLatin1String("-delete")))
            add(QStringLiteral("deletes every file it finds (find -delete)"));
        for (const char* exec : {"-exec", "-execdir", "-ok", "-okdir"})
            if (args.contains(QLatin1String(exec)))
                add(QStringLiteral("runs another program on every file it finds (find %1)").arg(QLatin1String(exec)));
    } else if (program == QLatin1String("wipefs")) {
        add(QStringLiteral("erases the signatures of filesystems and partitions (wipefs)"));
    } else if (program == QLatin1String("shred")) {
        add(QStringLiteral("overwrites data beyond recovery (shred)"));
    } else if (program == QLatin1String("dd")) {
        // count=0 copies nothing.
        for (const QString& a : args)
            if (a.startsWith(QLatin1String("of=/dev/")) && a != QLatin1String("of=/dev/null")
                && !args.contains(QLatin1String("count=0")))
                add(QStringLiteral("writes raw blocks to a device (dd)"));
    } else if (program == QLatin1String("truncate")) {
        for (const QString& a : args)
            if (!a.startsWith(QLatin1Char('-')) && isSystemPath(a))
                add(QStringLiteral("cuts or empties a system file (truncate)"));
    } else if (program == QLatin1String("chmod") || program == QLatin1String("chown")
               || program == QLatin1String("chgrp")) {
        const bool recursive = hasOption(args, QLatin1Char('R'), QStringLiteral("--recursive"));
        if (recursive && std::any_of(args.begin(), args.end(), [](const QString& a) { return isRootTree(a); }))
            add(QStringLiteral("changes ownership/permissions across the whole root tree"));
    } else if (program.startsWith(QLatin1String("mkfs")) || program == QLatin1String("mke2fs")
               || program == QLatin1String("fdisk") || program == QLatin1String("sfdisk")
               || program == QLatin1String("sgdisk") || program == QLatin1String("parted")
               || program == QLatin1String("blkdiscard")) {
        add(QStringLiteral("formats or partitions a disk"));
    } else if (program == QLatin1String("xargs")) {
        add(QStringLiteral("runs another program for every input (xargs)"));
    } else if (program == QLatin1String("eval")) {
        add(QStringLiteral("runs text as a command (eval)"));
    } else if (isShell(program) && args.contains(QLatin1String("-c"))) {
        add(QStringLiteral("runs a command string through a shell (%1 -c)").arg(program));
    } else if (program == QLatin1String("rg")) {
        for (const QString& a : args)
            if (a == QLatin1String("--pre") || a.startsWith(QLatin1String("--pre=")))
                add(QStringLiteral("runs a preprocessor program on every file (rg --pre)"));
    } else if (program == QLatin1String("git")) {
        for (const QString& a : args) {
            if (!a.startsWith(QLatin1Char('-')))
                break;
            if (a == QLatin1String("-c") || a.startsWith(QLatin1String("-c")) || a == QLatin1String("--config-env"))
                add(QStringLiteral("sets configuration that can run programs (git -c)"));
        }
    } else if (program == QLatin1String("awk") || program == QLatin1String("gawk") || program == QLatin1String("mawk")
               || program == QLatin1String("nawk")) {
        for (const QString& a : args)
            if (a.contains(QLatin1String("system(")) || a.contains(QLatin1String("| getline"))
                || a.contains(QLatin1String("|getline")))
                add(QStringLiteral("runs programs from awk (system())"));
    }
}

} // namespace

QList<ShellPipeline> splitShellCommands(const QString& line)
{
    QList<ShellPipeline> out;
    Splitter(line).parse(QChar(), 0, out);
    return out;
}

QStringList shellDangerReasons(const QString& line)
{
    QStringList reasons;
    const QList<ShellPipeline> pipelines = splitShellCommands(line);
    bool anyDownload = false;
    for (const ShellPipeline& pipeline : pipelines)
        for (const ShellCommand& command : pipeline)
            if (const QStringList words = unwrapped(command.words); !words.isEmpty() && isDownloader(programOf(words.first())))
                anyDownload = true;
    for (const ShellPipeline& pipeline : pipelines) {
        bool downloaded = false;
        for (const ShellCommand& command : pipeline) {
            commandReasons(command.words, reasons);
            const QStringList words = unwrapped(command.words);
            if (words.isEmpty())
                continue;
            const QString program = programOf(words.first());
            if (isDownloader(program)) {
                downloaded = true;
                continue;
            }
            // A script arrives on standard input (no file named) or through
            // <( ) of a download.
            const bool readsStdin = words.size() == 1 || words.contains(QLatin1String("-s"))
                || words.contains(QLatin1String("-"));
            const bool fromSubstitution = anyDownload && words.mid(1).contains(QStringLiteral("<(…)"));
            if (isInterpreter(program) && ((downloaded && readsStdin) || fromSubstitution)) {
                const QString reason = QStringLiteral("runs a downloaded script (curl | sh)");
                if (!reasons.contains(reason))
                    reasons.append(reason);
            }
        }
    }
    return reasons;
}

} // namespace tarvik

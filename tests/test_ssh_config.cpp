/*
 * Checks the app's reading of OpenSSH client configuration against two references. Where ssh is
 * installed, the same files on disk go to `ssh -G` and to SshConfig, and both results are brought
 * to one sorted text form and compared alias by alias. Everything else runs on files held in
 * memory, through reader and glob functions handed to SshConfig: which aliases are listed, what is
 * ignored, how bad input is reported. Word splitting is tested alone, and saved fuzzer inputs are
 * read once more.
 */
#include "features/connections/domain/ssh_config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvik;

namespace {
// In-memory files for the reader.
SshConfig configOf(const QHash<QString, QByteArray>& files, const QString& path = QStringLiteral("/home/me/.ssh/config"))
{
    // Both lambdas hold their own copy of `files`, so they do not depend on the caller's hash
    // outliving this call.
    return SshConfig(
        path, QStringLiteral("/home/me"), QStringLiteral("me"),
        [files](const QString& p, QString* error) -> std::optional<QByteArray> {
            // "tree": every other file includes two new ones.
            if (!files.contains(p) && files.contains(QStringLiteral("tree")))
                return QByteArray("Include ") + p.toUtf8() + "a " + p.toUtf8() + "b\n";
            // The text set here reaches the user behind the path, as "/nowhere/file: does not
            // exist" in the "missing include" row.
            if (!files.contains(p)) {
                *error = QStringLiteral("does not exist");
                return std::nullopt;
            }
            return files.value(p);
        },
        [files](const QString& pattern) {
            QStringList out;
            // A QHash has no fixed order, so the matches are sorted below. Include order matters,
            // since the first value read for a keyword wins.
            for (auto it = files.constBegin(); it != files.constEnd(); ++it)
                if (sshPatternMatches(it.key(), pattern))
                    out << it.key();
            out.sort();
            return out;
        });
}

// `ssh -G`'s answer for a few keywords, one line per value.
QStringList sshG(const QString& config, const QString& alias)
{
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"), {QStringLiteral("-G"), QStringLiteral("-F"), config, alias});
    // This is also false when ssh could not be started. The line returned matches nothing that
    // ours() builds, so the comparison fails and shows it.
    if (!ssh.waitForFinished(10000))
        return {QStringLiteral("<ssh -G hung>")};
    QStringList out;
    static const QStringList keys{"hostname", "user", "port", "identityfile", "forwardagent", "proxyjump",
                                  "serveraliveinterval", "identityagent"};
    // ssh -G prints its whole configuration, one "keyword value" per line. Only the keywords that
    // ours() can produce are kept; a keyword added to one side must be added to the other.
    for (const QByteArray& line : ssh.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        const QString key = text.section(QLatin1Char(' '), 0, 0);
        if (keys.contains(key))
            out << text;
    }
    // Sorted as in ours(), so the comparison covers which values are set and not the order of the
    // lines, identity files included.
    out.sort();
    return out;
}

// The same keywords from the app's own reading, in ssh -G's form.
QStringList ours(const SshConfigHost& h, const QString& localUser, const QStringList& sshIdentityDefaults)
{
    // ssh -G prints these five even when the file does not set them, so unset values get ssh's
    // defaults here: the local user, port 22, no agent forwarding, interval 0.
    QStringList out{QStringLiteral("hostname ") + h.hostName, QStringLiteral("user ") + h.user.value_or(localUser),
                    QStringLiteral("port %1").arg(h.port.value_or(22)),
                    QStringLiteral("forwardagent ") + (h.forwardAgent.value_or(false) ? "yes" : "no"),
                    QStringLiteral("serveraliveinterval %1").arg(h.serverAliveInterval.value_or(0))};
    for (const QString& f : h.identityFiles.isEmpty() ? sshIdentityDefaults : h.identityFiles)
        out << QStringLiteral("identityfile ") + f;
    // Unlike the lines above, this one and identityagent are added only when set, with no default
    // to stand in for them.
    if (h.proxyJump)
        out << QStringLiteral("proxyjump ") + *h.proxyJump;
    if (h.identityAgent)
        out << QStringLiteral("identityagent ") + *h.identityAgent;
    out.sort();
    return out;
}
} // namespace

class TestSshConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The reading of each host agrees with OpenSSH's own (`ssh -G`) on the
    // keywords the app takes. "@" in a file stands for the folder the files
    // are in (Include needs absolute paths: ssh resolves relative ones
    // against the account's home, not $HOME).
    void agreesWithOpenSsh_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("included"); // "name\ncontent" each
        QTest::addColumn<QStringList>("aliases");
        QTest::newRow("keywords any case, = and quotes")
            << "HOST web\n  HostName=Web.Example.ORG\n  user \"ops team\"\n  PORT = 2222\n"
               "  IdentityFile \"~/.ssh/my key\"\n  identityfile ~/.ssh/second\n  forwardagent yes\n"
               "  ServerAliveInterval 30\n  IdentityAgent /run/agent.sock # trailing comment\n"
            << QStringList() << QStringList{"web"};
        // For db.example the first block gives User deploy and Port 2200, so the later Port 5000
        // is too late, while HostName becomes 10.0.0.db.example. bad.example is negated out of
        // that block and falls through to "Host *". db2 skips it too, and takes Port 5000 and User
        // fallback.
        QTest::newRow("patterns, negation, first value wins")
            << "Host *.example !bad.example\n  User deploy\n  Port 2200\n"
               "Host db.example db2\n  Port 5000\n  HostName 10.0.0.%h\n  ProxyJump jump1,jump2\n"
               "Host *\n  User fallback\n  Port 22\n  ForwardAgent no\n  ServerAliveInterval 5\n"
            << QStringList() << QStringList{"db.example", "bad.example", "db2", "other"};
        // web gets a.example from the first glob match, Port 1000 from the second, and User
        // from-include, which is read before "User after". The "Host api" inside web-extra sits
        // within the block for web, so it must not apply to api, which keeps User api-user.
        QTest::newRow("include with globs, inside a block")
            << "Include @/conf.d/*.conf\nHost web\n  Include @/web-extra\n  User after\n"
               "Host *\n  Port 2022\n"
            << QStringList{"conf.d/10-a.conf\nHost web\n  HostName a.example\nHost api\n  User api-user\n",
                           "conf.d/20-b.conf\nHost web api\n  Port 1000\n",
                           "web-extra\nUser from-include\nHost api\n  User should-not-leak\n"}
            << QStringList{"web", "api", "none"};
        // "Match host" looks at the HostName set so far: web2 has become real.example, so it gets
        // by-hostname and "Match host web2" no longer fits. "originalhost" still sees the typed
        // alias. The rows with root depend on the account running the test, which does no harm as
        // ssh answers under the same account.
        QTest::newRow("match criteria")
            << "Host web2\n  HostName real.example\nMatch host real.example\n  User by-hostname\n"
               "Match host web2\n  User by-alias\n"
               "Match originalhost web*,!webx user root\n  Port 3000\n"
               "Match localuser root !host db\n  User matched-local\n"
               "Match exec \"false\"\n  Port 9\n"
               "Match all\n  ServerAliveInterval 7\n"
            << QStringList() << QStringList{"web1", "web2", "webx", "db"};
    }
    void agreesWithOpenSsh()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
            QSKIP("ssh is not installed");
        QFETCH(QString, config);
        QFETCH(QStringList, included);
        QFETCH(QStringList, aliases);
        QTemporaryDir dir;
        // Folders such as conf.d are made on the way. The file is closed when the lambda ends, so
        // its content is on disk before ssh or the app opens it.
        auto write = [&](const QString& name, QString text) {
            text.replace(QLatin1Char('@'), dir.path());
            const QString path = dir.filePath(name);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        };
        write(QStringLiteral("config"), config);
        // The first line of each entry is the file's name and the rest its content.
        for (const QString& file : included)
            write(file.section(QLatin1Char('\n'), 0, 0), file.section(QLatin1Char('\n'), 1));
        const QString localUser = qEnvironmentVariable("USER", QStringLiteral("root"));
        // Parsed once and resolved for each alias below, so one alias's result must not affect the
        // next; ssh starts afresh each time.
        const SshConfig parsed(dir.filePath(QStringLiteral("config")), QDir::homePath(), localUser,
                               SshConfig::diskReader(), SshConfig::diskGlob());
        // ssh -G lists its default identity files when none is set.
        const QStringList defaults = [&] {
            // An empty configuration makes ssh list just its defaults. "identityfile " is 13
            // characters long, so mid(13) leaves the path.
            QStringList files;
            for (const QString& line : sshG(QStringLiteral("/dev/null"), QStringLiteral("x")))
                if (line.startsWith(QStringLiteral("identityfile ")))
                    files << line.mid(13);
            return files;
        }();
        for (const QString& alias : aliases) {
            const QStringList expected = sshG(dir.filePath(QStringLiteral("config")), alias);
            QCOMPARE(ours(parsed.resolve(alias), localUser, defaults), expected);
        }
    }

    void hostsAndWhatIsIgnored()
    {
        // "Include extra" is relative and is found beside the main file, in /home/me/.ssh.
        const SshConfig c = configOf({{QStringLiteral("/home/me/.ssh/config"),
                                       "Host web web2 *.lan !evil\n  ProxyCommand nc %h %p\n  LocalForward 8080 "
                                       "localhost:80\n  LocalCommand touch /tmp/x\n  User u\n"
                                       "Include extra\nHost web\n  Ciphers aes128-ctr\n"},
                                      {QStringLiteral("/home/me/.ssh/extra"), "Host from-include\n"}});
        // Patterns (*.lan) and negations (!evil) are not hosts one can connect to, so they are
        // left out. web is listed once though two blocks name it, and an alias from an included
        // file counts even when the Include stands inside another host's block.
        QCOMPARE(c.hostAliases(), (QStringList{"web", "web2", "from-include"}));
        const SshConfigHost web = c.resolve(QStringLiteral("web"));
        QCOMPARE(web.user, std::optional<QString>(QStringLiteral("u")));
        // Names come in lower case and in file order, gathered from both blocks for web.
        // LocalForward is missing from the list because it is used: it turns up in portForwards
        // instead.
        QCOMPARE(web.ignored, (QStringList{"proxycommand", "localcommand", "ciphers"}));
        QCOMPARE(web.portForwards, QStringList{QStringLiteral("L 8080:localhost:80")});
        // None of the blocks for web applies to this alias, so their ignored keywords must not
        // show up under it.
        QCOMPARE(c.resolve(QStringLiteral("from-include")).ignored, QStringList());
        // An ignored keyword is reported per host and is not a problem of the file.
        QVERIFY(c.problems().isEmpty());
    }

    // Bad input: every line that cannot be used is named with its file and
    // line, and the rest is still read.
    void badInputIsNamedAndTheRestRead_data()
    {
        QTest::addColumn<QByteArray>("main");
        QTest::addColumn<QString>("problem");
        // The relative name resolves to the very file being read.
        QTest::newRow("include loop") << QByteArray("Include config\nHost ok\n")
                                      << "/home/me/.ssh/config, line 1: Include loops back to /home/me/.ssh/config; "
                                         "not followed";
        // This text names the included file and no line, because it comes from the reader's own
        // error.
        QTest::newRow("missing include") << QByteArray("Include /nowhere/file\nHost ok\n")
                                         << "/nowhere/file: does not exist";
        // The size limit is on the file, so all of it is dropped, "Host ok" included. The test
        // makes an exception for this row.
        QTest::newRow("10 MB line") << QByteArray("Host ok\nUser ") + QByteArray(10 * 1024 * 1024, 'a') + "\n"
                                    << "/home/me/.ssh/config: is larger than 4 MB and was not read";
        QTest::newRow("long line") << QByteArray("Host ok\nUser ") + QByteArray(70000, 'a') + "\n"
                                   << "/home/me/.ssh/config, line 2: the line is longer than 65536 characters and "
                                      "was skipped";
        // The explicit length keeps the zero byte, where a plain C string would end. 18 bytes
        // reach as far as "zz", so this last line also has no newline.
        QTest::newRow("binary bytes") << QByteArray("Host ok\nUser \x01\x02\x00zz\n", 18)
                                      << "/home/me/.ssh/config, line 2: the line holds control characters (binary "
                                         "data?) and was skipped";
        QTest::newRow("open quote") << QByteArray("Host ok\nUser \"half\n")
                                    << "/home/me/.ssh/config, line 2: a quote is not closed; the line was skipped";
        // Every file includes two new ones: a tree of 2^16 reads without a budget.
        QTest::newRow("include tree") << QByteArray("Host ok\nInclude /t/a /t/b\n")
                                      << "/home/me/.ssh/config: Include names more than 256 files in all; the rest "
                                         "were not read";
        QTest::newRow("bad port") << QByteArray("Host ok\nPort 99999\n")
                                  << "/home/me/.ssh/config, line 2: \"99999\" is not a port";
        // The first word should be a port to listen on, but a socket path stands there.
        QTest::newRow("forward to a socket") << QByteArray("Host ok\nLocalForward /tmp/s host:80\n")
                                             << "/home/me/.ssh/config, line 2: LocalForward not used: the port to "
                                                "listen on must be a number from 0 to 65535";
        QTest::newRow("remote SOCKS") << QByteArray("Host ok\nRemoteForward 1080\n")
                                      << "/home/me/.ssh/config, line 2: RemoteForward not used: takes [address:]port "
                                         "and host:hostport (sockets and a remote SOCKS proxy are not supported)";
        // "User x" belongs to the block that must not apply; the last check of the test looks for
        // exactly that value.
        QTest::newRow("match exec") << QByteArray("Host ok\nMatch exec \"rm -rf /\"\n  User x\n")
                                    << "/home/me/.ssh/config, line 2: Match exec is never run here; the block does "
                                       "not apply";
    }
    void badInputIsNamedAndTheRestRead()
    {
        QFETCH(QByteArray, main);
        QFETCH(QString, problem);
        QHash<QString, QByteArray> files{{QStringLiteral("/home/me/.ssh/config"), main}};
        // The key "tree" switches the reader in configOf() to making up files: /t/a includes /t/aa
        // and /t/ab, and so on without end. Only the limit on included files stops it.
        if (QByteArray(QTest::currentDataTag()) == "include tree")
            files.insert(QStringLiteral("tree"), {});
        const SshConfig c = configOf(files);
        const SshConfigHost ok = c.resolve(QStringLiteral("ok"));
        QStringList texts;
        for (const SshConfigProblem& p : c.problems())
            texts << p.text();
        // Looks for the one expected text among all of them, since a row may cause more than one
        // problem.
        QVERIFY2(texts.contains(problem), qPrintable(texts.join(QLatin1Char('\n'))));
        // "Host ok" must survive the bad line next to it, except where the whole file was refused.
        if (!problem.contains(QStringLiteral("larger than")))
            QCOMPARE(c.hostAliases(), QStringList{QStringLiteral("ok")});
        QVERIFY(!ok.user || *ok.user != QStringLiteral("x"));
    }

    void wordSplitting_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("valid");
        QTest::newRow("blanks") << " a \tb  c" << QStringList{"a", "b", "c"} << true;
        // A quote may open in the middle of a word without ending it: e"f g" is the single word
        // "ef g".
        QTest::newRow("quotes") << "\"a b\" 'c d' e\"f g\"" << QStringList{"a b", "c d", "ef g"} << true;
        QTest::newRow("escapes") << "a\\ b \"c\\\"d\"" << QStringList{"a b", "c\"d"} << true;
        QTest::newRow("comment") << "a #b c" << QStringList{"a"} << true;
        // Empty quotes still make a word, so an empty value differs from a missing one.
        QTest::newRow("empty quotes") << "\"\" x" << QStringList{"", "x"} << true;
        // An unclosed quote gives no words at all, not even the "a" before it.
        QTest::newRow("open quote") << "a \"b" << QStringList() << false;
    }
    void wordSplitting()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QFETCH(bool, valid);
        const std::optional<QStringList> got = splitSshConfigWords(line);
        QCOMPARE(got.has_value(), valid);
        if (valid)
            QCOMPARE(*got, words);
    }

    // Every input the fuzzer kept, replayed.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/ssh_config"));
        const QStringList files = dir.entryList(QDir::Files);
        // Also catches a TARVIK_TEST_DATA that is not set, which would otherwise let the loop pass
        // without reading anything.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Only the main file exists in memory, so an Include in the input cannot reach the
            // disk. Nothing is compared: the input passes if reading it and resolving each alias
            // it lists ends normally.
            const SshConfig c = configOf({{QStringLiteral("/home/me/.ssh/config"), f.readAll()}});
            for (const QString& alias : c.hostAliases())
                c.resolve(alias);
        }
    }
};

QTEST_GUILESS_MAIN(TestSshConfig)
#include "test_ssh_config.moc"

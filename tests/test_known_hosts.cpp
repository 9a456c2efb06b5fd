/*
 * Checks how known_hosts text is parsed, which of its lines name a host, and what those lines say
 * about a key that a server presents. parseKnownHosts gives usable lines and a list of problems,
 * knownHostsNamesMatch tests one line's names, and judgeHostKey weighs the lines of several files
 * into a verdict. Name matching has no expected values written here: OpenSSH's ssh-keygen is run
 * on the same file and its answer is the measure, so the program must be installed.
 */
#include "features/terminal/domain/known_hosts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvik;

namespace {
// A real key line's key (any key will do for matching).
const QByteArray kEd = "AAAAC3NzaC1lZDI1NTE5AAAAIEdn3k8mEc2XQm1pDcdnS8xNaXhuYPhjrtA0dNxIYtaF";
// Of the same type as kEd, so a mismatch between the two is one of key and not of type. Both must
// stay above kLines, which is built from kEd when globals are initialised in order.
const QByteArray kEd2 = "AAAAC3NzaC1lZDI1NTE5AAAAIMnp5ZRlYKqQ9y1z8oHi9o7SJY3jlSVV8hWdMQzq4C3y";

// The files hold keys in base64 while the parsed lines and judgeHostKey work on the decoded bytes,
// so expected keys go through here.
QByteArray blob(const QByteArray& base64)
{
    return QByteArray::fromBase64(base64);
}

// Lines that name hosts in every way OpenSSH allows.
const QList<QByteArray> kLines = {
    "web ssh-ed25519 " + kEd,
    "db,10.0.0.7 ssh-ed25519 " + kEd,
    "[db]:2222 ssh-ed25519 " + kEd,
    "*.example.org,!secret.example.org ssh-ed25519 " + kEd,
    "h?st ssh-ed25519 " + kEd,
    "[10.0.0.9]:*,[Mixed.Case]:22 ssh-ed25519 " + kEd,
    "*.lab.*,!*.prod.* ssh-ed25519 " + kEd,
};

// The line numbers (1-based) of `text` that ssh-keygen -F finds for a name.
QSet<int> keygenFinds(const QString& file, const QString& name)
{
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-F"), name, QStringLiteral("-f"), file});
    p.waitForFinished(10000);
    QSet<int> lines;
    // Only the "found: line N" notices are read; the matching lines that are printed with them are
    // passed over. One name can be found on several lines, hence the loop over all matches.
    static const QRegularExpression found(QStringLiteral("found: line (\\d+)"));
    auto it = found.globalMatch(QString::fromUtf8(p.readAllStandardOutput()));
    while (it.hasNext())
        lines.insert(it.next().captured(1).toInt());
    return lines;
}
} // namespace

class TestKnownHosts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Which lines name a host, against OpenSSH's own ssh-keygen -F, in plain
    // and in hashed form (ssh-keygen -H).
    void namesMatchAsOpenSshMatchesThem_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << "web" << 22;
        // Looked up as [web]:2200, which the plain "web" entry does not name. The rows carry no
        // expected lines, so a new one needs only a host and a port.
        QTest::newRow("plain on another port") << "web" << 2200;
        QTest::newRow("second name") << "10.0.0.7" << 22;
        QTest::newRow("bracketed port") << "db" << 2222;
        QTest::newRow("wildcard") << "a.example.org" << 22;
        // Fits *.example.org but also the negated name on that line, and a negated match rules the
        // whole line out.
        QTest::newRow("negated") << "secret.example.org" << 22;
        QTest::newRow("question mark") << "host" << 22;
        QTest::newRow("wildcard port") << "10.0.0.9" << 4444;
        QTest::newRow("case") << "mixed.case" << 22;
        QTest::newRow("upper-case query") << "WEB" << 22;
        QTest::newRow("two wildcards") << "x.lab.y" << 22;
        // Fits both *.lab.* and the negated *.prod.*, where "x.lab.y" above fits only the first.
        QTest::newRow("two wildcards negated") << "x.lab.prod.y" << 22;
        QTest::newRow("no line") << "other" << 22;
    }
    void namesMatchAsOpenSshMatchesThem()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("known_hosts"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const QByteArray& l : kLines)
            f.write(l + '\n');
        // Writes are buffered, so the file must be closed before another process reads it.
        f.close();
        // OpenSSH writes a port other than 22 into the name itself, so db on 2222 is asked for as
        // [db]:2222. Our own matcher takes host and port separately.
        const QString name = port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
        // ssh-keygen matches the name as given; OpenSSH lower-cases it first.
        const QSet<int> expected = keygenFinds(path, name.toLower());
        // Opens and parses the file anew on each call, because the same path holds hashed names by
        // the second call.
        auto ours = [&](const QString& file) {
            QFile in(file);
            in.open(QIODevice::ReadOnly);
            const KnownHostsFile parsed = parseKnownHosts(in.readAll(), file);
            QSet<int> lines;
            for (const KnownHostsLine& l : parsed.lines)
                if (knownHostsNamesMatch(l.hosts, host, port))
                    lines.insert(l.line);
            return lines;
        };
        QCOMPARE(ours(path), expected);
        // Hashed: each name of a line becomes a line of its own, and
        // wildcards stay as they are; ssh-keygen says again which match.
        QProcess hash;
        // -H rewrites the file in place, so path names the hashed version from here on.
        hash.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), path});
        QVERIFY(hash.waitForFinished(10000));
        // waitForFinished only says that the program ended; the exit code says whether the hashing
        // worked.
        QCOMPARE(hash.exitCode(), 0);
        // Splitting names into lines of their own shifts the line numbers, so ssh-keygen is asked
        // again and the earlier expected set is not reused.
        QCOMPARE(ours(path), keygenFinds(path, name.toLower()));
    }

    void brokenLinesAreSaidAndSkipped()
    {
        const QByteArray text = "# comment\n"
                                "\n"
                                "web ssh-ed25519 " + kEd + " a comment\r\n"
                                "only-a-host\n"
                                "bad ssh-ed25519 !!!notbase64\n"
                                "wrongtype ssh-rsa " + kEd + "\n"
                                "@unknown web ssh-ed25519 " + kEd + "\n"
                                "  @revoked * ssh-ed25519 " + kEd2 + "\n"
                                "@cert-authority *.example.org ssh-ed25519 " + kEd + "\n";
        const KnownHostsFile f = parseKnownHosts(text, QStringLiteral("/k"));
        QCOMPARE(f.lines.size(), 3);
        QCOMPARE(f.lines[0].line, 3);
        // An exact match shows that neither the trailing comment nor the carriage return got into
        // the key.
        QCOMPARE(f.lines[0].keyBlob, blob(kEd));
        QCOMPARE(f.lines[1].marker, KnownHostsLine::Marker::revoked);
        QCOMPARE(f.lines[2].marker, KnownHostsLine::Marker::certAuthority);
        QCOMPARE(f.problems,
                 (QStringList{QStringLiteral("/k, line 4: not a host, a key type and a key"),
                              QStringLiteral("/k, line 5: the key is not base64"),
                              QStringLiteral("/k, line 6: the key is not of the type the line names"),
                              QStringLiteral("/k, line 7: unknown marker")}));
    }

    // What the files say about a presented key: the same key, another key,
    // a revoked key (whatever else a file says), certificate authorities
    // never as trust.
    void verdicts()
    {
        // The user's file records a different plain key for web, and has kEd only as a certificate
        // authority.
        const KnownHostsFile user = parseKnownHosts("web ssh-ed25519 " + kEd2 + "\n@cert-authority web ssh-ed25519 "
                                                        + kEd + "\n",
                                                    QStringLiteral("~/.ssh/known_hosts"));
        const KnownHostsFile global = parseKnownHosts("web ssh-ed25519 " + kEd + "\n", QStringLiteral("/etc/ssh/ssh_known_hosts"));
        const QString type = QStringLiteral("ssh-ed25519");

        // The plain kEd line in the second file wins over the different key in the first, so the
        // order of the files does not turn a match into a mismatch. The authority line adds one
        // note and no trust.
        OpenSshVerdict v = judgeHostKey({user, global}, QStringLiteral("web"), 22, type, blob(kEd));
        QCOMPARE(v.kind, OpenSshVerdict::Kind::trusted);
        QCOMPARE(v.where, QStringLiteral("/etc/ssh/ssh_known_hosts, line 1"));
        QCOMPARE(v.notes.size(), 1);
        QVERIFY(v.notes.first().contains(QStringLiteral("not supported yet")));

        // Same host and key type but another key. The recorded key is handed back with the
        // verdict.
        v = judgeHostKey({global}, QStringLiteral("web"), 22, type, blob(kEd2));
        QCOMPARE(v.kind, OpenSshVerdict::Kind::differs);
        QCOMPARE(v.recordedBlob, blob(kEd));

        // Only an ssh-ed25519 key is on record for web, so a key of another type is unknown and
        // not a mismatch.
        v = judgeHostKey({global}, QStringLiteral("web"), 22, QStringLiteral("ssh-rsa"), blob(kEd2));
        QCOMPARE(v.kind, OpenSshVerdict::Kind::unknown);
        // A plain "web" line does not speak for port 2222, so even the recorded key is unknown
        // there.
        v = judgeHostKey({global}, QStringLiteral("web"), 2222, type, blob(kEd));
        QCOMPARE(v.kind, OpenSshVerdict::Kind::unknown);
        // The cert-authority line alone is never trust.
        v = judgeHostKey({user}, QStringLiteral("web"), 22, type, blob(kEd));
        QCOMPARE(v.kind, OpenSshVerdict::Kind::differs);

        const KnownHostsFile revoked = parseKnownHosts("@revoked * ssh-ed25519 " + kEd + "\n", QStringLiteral("/r"));
        // The first file trusts this very key, but the revoked line, found later and through a
        // wildcard, still decides.
        v = judgeHostKey({global, revoked}, QStringLiteral("web"), 22, type, blob(kEd));
        QCOMPARE(v.kind, OpenSshVerdict::Kind::revoked);
        QCOMPARE(v.where, QStringLiteral("/r, line 1"));
        // Both files have an ssh-ed25519 line that names web, yet the type is listed once.
        QCOMPARE(knownKeyTypes({global, revoked}, QStringLiteral("web"), 22), QStringList{type});
    }

    // Every input the fuzzer kept, replayed.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/known_hosts"));
        const QStringList files = dir.entryList(QDir::Files);
        // Fails on a missing or empty directory, where the loop would otherwise have nothing to
        // replay.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // No result is compared: each input only has to get through parsing, and its lines
            // through name matching, without bringing the test down.
            const KnownHostsFile parsed = parseKnownHosts(f.readAll(), name);
            for (const KnownHostsLine& l : parsed.lines)
                knownHostsNamesMatch(l.hosts, QStringLiteral("web"), 22);
        }
    }
};

// Files and child processes need no display, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestKnownHosts)
#include "test_known_hosts.moc"

/*
 * Checks how the text of a host's jump hosts becomes an ordered chain of hops, or an error
 * sentence and no hops. The tests pass a target profile and the same two saved hosts to
 * resolveJumpHosts, then look at the chain. An entry that names a saved host takes over that
 * host's settings, and other entries are read as user@host:port with gaps filled in.
 */
#include "features/connections/domain/jump_hosts.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tarvik;

namespace {
// The password "gw-pw" appears nowhere else in the input, so resolves() can look for it to see
// that a hop kept its saved sign-in.
ConnectionProfile saved(const QString& name, const QString& host, int port = 22, const QString& alias = {})
{
    ConnectionProfile p;
    p.name = name;
    p.host = host;
    p.port = port;
    p.username = QStringLiteral("ops");
    p.authMethod = AuthMethod::password;
    p.password = QStringLiteral("gw-pw");
    p.sshConfigAlias = alias;
    return p;
}
} // namespace

// m_saved is shared and constant. Its first host has port 22 and no alias; the second has port
// 2222 and can be found by the alias "inner", which is neither its name nor its address.
class TestJumpHosts : public QObject {
    Q_OBJECT

    const QList<ConnectionProfile> m_saved{saved(QStringLiteral("bastion"), QStringLiteral("gw.example")),
                                           saved(QStringLiteral("Inner GW"), QStringLiteral("10.0.0.1"), 2222,
                                                 QStringLiteral("inner"))};

    // The user "me" is what a written hop without a user takes, and db.internal on port 22 is the
    // one address a chain may not contain.
    static ConnectionProfile target(const QString& jumps)
    {
        ConnectionProfile p;
        p.name = QStringLiteral("db");
        p.host = QStringLiteral("db.internal");
        p.port = 22;
        p.username = QStringLiteral("me");
        p.jumpHosts = jumps;
        return p;
    }

private slots:
    // Each hop as the connection will reach it: "saved"/"literal", then
    // user@host:port.
    void resolves_data()
    {
        QTest::addColumn<QString>("jumps");
        QTest::addColumn<QStringList>("hops");
        QTest::newRow("none") << "" << QStringList{};
        QTest::newRow("OpenSSH's none") << "none" << QStringList{};
        QTest::newRow("saved host by name") << "bastion" << QStringList{"saved ops@gw.example:22"};
        QTest::newRow("saved host by its config alias") << "inner" << QStringList{"saved ops@10.0.0.1:2222"};
        // What the entry leaves out is filled in: the user from the target, the port as 22.
        QTest::newRow("host alone takes the target's user") << "gw2.example" << QStringList{"literal me@gw2.example:22"};
        QTest::newRow("user, host and port") << "root@gw2.example:2200"
                                             << QStringList{"literal root@gw2.example:2200"};
        // The brackets keep the address's colons apart from the port's and are not part of the
        // host, so the result reads as host fe80::1 with port 2022.
        QTest::newRow("IPv6 in brackets") << "[fe80::1]:2022" << QStringList{"literal me@fe80::1:2022"};
        QTest::newRow("chain, blanks around commas")
            << "bastion , inner,admin@10.9.9.9"
            << QStringList{"saved ops@gw.example:22", "saved ops@10.0.0.1:2222", "literal admin@10.9.9.9:22"};
        // The longest chain allowed; refuses_data has the same list with a ninth hop.
        QTest::newRow("eight hops") << "h1,h2,h3,h4,h5,h6,h7,h8"
                                    << QStringList{"literal me@h1:22", "literal me@h2:22", "literal me@h3:22",
                                                   "literal me@h4:22", "literal me@h5:22", "literal me@h6:22",
                                                   "literal me@h7:22", "literal me@h8:22"};
    }

    void resolves()
    {
        QFETCH(QString, jumps);
        QFETCH(QStringList, hops);
        const JumpChain chain = resolveJumpHosts(target(jumps), m_saved);
        // Checked first, so that a chain refused by mistake fails with its reason and not with a
        // bare list difference.
        QCOMPARE(chain.error, QString());
        QStringList got;
        // The three strings fill %1 to %3 in one call; the port is a number, so it needs a call of
        // its own for %4.
        for (const JumpHop& hop : chain.hops)
            got << QStringLiteral("%1 %2@%3:%4")
                       .arg(hop.literal ? QStringLiteral("literal") : QStringLiteral("saved"), hop.profile.username,
                            hop.profile.host)
                       .arg(hop.profile.port);
        QCOMPARE(got, hops);
        // A saved hop signs in as saved; a written one never with the
        // target's secrets.
        for (const JumpHop& hop : chain.hops) {
            if (hop.literal) {
                QCOMPARE(hop.profile.authMethod, AuthMethod::agent);
                QVERIFY(hop.profile.password.isEmpty());
            } else {
                QCOMPARE(hop.profile.password, QStringLiteral("gw-pw"));
            }
        }
    }

    // Refused before anything connects, each with a sentence that says why.
    void refuses_data()
    {
        QTest::addColumn<QString>("jumps");
        QTest::addColumn<QString>("error");
        QTest::newRow("nine hops") << "h1,h2,h3,h4,h5,h6,h7,h8,h9"
                                   << "A host can be reached through at most 8 jump hosts; this chain has 9.";
        QTest::newRow("a hop twice") << "bastion,gw.example"
                                     << "The jump hosts loop: me@gw.example:22 appears twice.";
        QTest::newRow("same host in other case") << "GW.example:22,gw.example"
                                                 << "The jump hosts loop: me@gw.example:22 appears twice.";
        // The target is compared in the same way, by host and port, and the entry's port defaults
        // to the target's 22.
        QTest::newRow("the target itself") << "db.internal" << "The jump hosts loop: db.internal:22 is the host itself.";
        // One empty entry refuses the whole chain; it is not skipped.
        QTest::newRow("empty entry") << "bastion,,inner" << "The jump hosts \"bastion,,inner\" have an empty entry.";
        QTest::newRow("port out of range") << "gw:70000"
                                           << "Jump host: the port of \"gw:70000\" is not between 1 and 65535.";
        QTest::newRow("port zero") << "gw:0" << "Jump host: the port of \"gw:0\" is not between 1 and 65535.";
        QTest::newRow("blank inside") << "my gw"
                                      << "Jump host: \"my gw\" is neither a saved host nor user@host:port.";
        // The hex escape ends at "[", so the input is "gw", an escape character and "[31m". The
        // message quotes it without the escape character.
        QTest::newRow("control character left out") << "gw\x1b[31m"
                                                     << "Jump host: \"gw[31m\" is neither a saved host nor "
                                                        "user@host:port.";
    }

    void refuses()
    {
        QFETCH(QString, jumps);
        QFETCH(QString, error);
        const JumpChain chain = resolveJumpHosts(target(jumps), m_saved);
        QCOMPARE(chain.error, error);
        // No partial chain is handed back, even where the first entries could be resolved, as in
        // "bastion,gw.example".
        QVERIFY(chain.hops.isEmpty());
    }

    // Every input the fuzzer kept, replayed under its invariants.
    void replayKeptFuzzInputs()
    {
        const QDir dir(qEnvironmentVariable("TARVIK_TEST_DATA") + QStringLiteral("/fuzz/jump_hosts"));
        const QStringList files = dir.entryList(QDir::Files);
        // A missing directory also lists as empty, and the loop would then pass without having
        // tried anything.
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // fromUtf8 puts replacement characters in place of invalid bytes, so a kept input may
            // hold any bytes.
            const JumpChain chain = resolveJumpHosts(target(QString::fromUtf8(f.readAll())), m_saved);
            // Hops and an error never come together. Both may be empty, as for a text that asks
            // for no jump hosts.
            QVERIFY(chain.error.isEmpty() || chain.hops.isEmpty());
            QVERIFY(chain.hops.size() <= kMaxJumpHops);
        }
    }

    void describesTheChain()
    {
        // A saved hop is shown by its name and a written one as user@host:port. A chain without
        // hops gives an empty text, not a lone "via".
        QCOMPARE(describeJumpChain(resolveJumpHosts(target(QStringLiteral("bastion,root@gw2:2200")), m_saved)),
                 QStringLiteral("via bastion \u2192 root@gw2:2200"));
        QCOMPARE(describeJumpChain(resolveJumpHosts(target(QString()), m_saved)), QString());
    }
};

QTEST_GUILESS_MAIN(TestJumpHosts)
#include "test_jump_hosts.moc"

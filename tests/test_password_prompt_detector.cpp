/*
 * Checks how terminal output is recognised as a password prompt, at two levels. The static match()
 * judges one complete line against the login name and gives the kind of prompt, the user it names
 * and whether that user differs from the login. A detector object takes output in arbitrary chunks
 * through add(), pieces the current line together and returns a prompt only once for that line.
 * Its state therefore carries over from call to call, and the order of the chunks matters.
 */
#include "features/terminal/domain/password_prompt_detector.h"

#include <QRegularExpression>
#include <QTest>

using namespace tarvik;

// Lets the enum be a data column that QFETCH can read back.
Q_DECLARE_METATYPE(PasswordPromptKind)

class TestPasswordPromptDetector : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        // In rows with found false the last three columns are only fillers, since lines() returns
        // before comparing them.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("found");
        QTest::addColumn<PasswordPromptKind>("kind");
        QTest::addColumn<QString>("user"); // empty: none
        // True only if the prompt names a user and that user is not the login. A prompt that names
        // nobody has no mismatch.
        QTest::addColumn<bool>("mismatch");
        using K = PasswordPromptKind;
        QTest::newRow("sudo, same user") << "[sudo] password for alice: "
                                         << "alice" << true << K::elevation << "alice" << false;
        QTest::newRow("sudo, other user") << "[sudo] password for alice: "
                                          << "bob" << true << K::elevation << "alice" << true;
        QTest::newRow("Password:") << "Password: "
                                   << "alice" << true << K::generic << "" << false;
        // The path contains a user name, but it belongs to the key file, so no user is reported.
        QTest::newRow("key passphrase") << "Enter passphrase for key '/home/alice/.ssh/id_ed25519': "
                                        << "alice" << true << K::passphrase << "" << false;
        // Naming a user does not change the kind: this stays generic, and root against alice gives
        // the mismatch.
        QTest::newRow("Password for root") << "Password for root:"
                                           << "alice" << true << K::generic << "root" << true;
        QTest::newRow("su: Password: (two colons)") << "su: Password:"
                                                    << "alice" << false << K::generic << "" << false;
        QTest::newRow("no prefilter") << "Verification code:"
                                      << "alice" << false << K::generic << "" << false;
        // The account in front of the host is not taken as the user, so this form never reports a
        // mismatch. The same holds for the doas row below.
        QTest::newRow("ssh login prompt") << "alice@host's password:"
                                          << "alice" << true << K::generic << "" << false;
        QTest::newRow("doas with the user in parentheses") << "doas (alice@box) password:"
                                                           << "alice" << true << K::elevation << "" << false;
        QTest::newRow("generic with brackets") << "Password [x]:"
                                               << "alice" << true << K::generic << "" << false;
        QTest::newRow("su password for") << "su password for bob:"
                                         << "alice" << true << K::userSwitch << "bob" << true;
        QTest::newRow("pkexec capitalised") << "PKEXEC password:"
                                            << "alice" << true << K::elevation << "" << false;
        // Text after the colon means that the line is no longer waiting for an answer.
        QTest::newRow("not at the end") << "Password: typed"
                                        << "alice" << false << K::generic << "" << false;
        QTest::newRow("leading blanks stay") << "  Password:"
                                             << "alice" << true << K::generic << "" << false;
        // Lines dressed up with invisible characters are never offered.
        QTest::newRow("right-to-left override")
            << QStringLiteral("[sudo] password for alice\u202E:") << "alice" << false << K::generic << "" << false;
        QTest::newRow("isolate") << QStringLiteral("\u2066Password:\u2069") << "alice" << false << K::generic << ""
                                 << false;
        QTest::newRow("zero-width space")
            << QStringLiteral("Pass\u200Bword:") << "alice" << false << K::generic << "" << false;
        QTest::newRow("a control character")
            << QStringLiteral("Password\u0007:") << "alice" << false << K::generic << "" << false;
        // A tab is a control character too, but unlike the bell above it does not rule the line
        // out.
        QTest::newRow("a tab is fine") << QStringLiteral("Password\t:") << "alice" << true << K::generic << "" << false;
    }
    void lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, login);
        QFETCH(bool, found);
        QFETCH(PasswordPromptKind, kind);
        QFETCH(QString, user);
        QFETCH(bool, mismatch);
        const auto p = PasswordPromptDetector::match(line, login);
        QCOMPARE(p.has_value(), found);
        if (!found)
            return;
        QCOMPARE(p->kind, kind);
        QCOMPARE(p->user.value_or(QString()), user);
        QCOMPARE(p->userMismatch, mismatch);
        // Only blanks at the end are dropped: "Password: " is reported as "Password:", while "
        // Password:" keeps its indent.
        QCOMPARE(p->line, line.trimmed().isEmpty() ? QString() : QString(line).remove(QRegularExpression("\\s+$")));
    }

    void longLines()
    {
        const QString prompt = QStringLiteral("Password:");
        // 492 filler characters and the 9 of the prompt make a line of 501, which is not matched
        // even though it ends like a prompt.
        QVERIFY(!PasswordPromptDetector::match(QString(501 - prompt.size(), u'x') + prompt, QStringLiteral("a")));
        // 200 characters that match: shown as "…" and the last 160.
        const QString line = QStringLiteral("Password for ") + QString(200 - 14, u'u') + QStringLiteral(":");
        QCOMPARE(line.size(), 200);
        const auto p = PasswordPromptDetector::match(line, QStringLiteral("a"));
        QVERIFY(p);
        QCOMPARE(p->line, QStringLiteral("\u2026") + line.right(160));
        // The shortening applies to the line only. The user keeps all 186 characters.
        QCOMPARE(p->toString(), QStringLiteral("PasswordPrompt(generic, user: ") + QString(186, u'u') + ")");
    }

    // Chunks: a split prompt, a repeat on the same line, a new line.
    void reportsEachPromptLineOnce()
    {
        PasswordPromptDetector d;
        const QString me = QStringLiteral("alice");
        QVERIFY(!d.add(QString(), me));
        // The first line is finished by its break, and the second ends in the middle of a word, so
        // there is nothing to report yet.
        QVERIFY(!d.add(QStringLiteral("$ sudo ls\r\n[sudo] pass"), me));
        // The two pieces join to "[sudo] password for alice: ", so the prompt is found although
        // neither chunk holds it whole.
        const auto p = d.add(QStringLiteral("word for alice: "), me);
        QVERIFY(p);
        QCOMPARE(p->kind, PasswordPromptKind::elevation);
        QVERIFY(!d.add(QStringLiteral("*"), me)); // more output on the same line
        QVERIFY(!d.add(QStringLiteral("\r\n"), me));
        QVERIFY(d.add(QStringLiteral("[sudo] password for alice: "), me)); // again on a new line
        d.reset();
        QVERIFY(!d.add(QStringLiteral("x"), me));
        // The buffer stays bounded and keeps working.
        QVERIFY(!d.add(QString(10000, u'y'), me));
        // The break ends the 10000 characters before it, so the prompt is judged as a line of its
        // own and not by their length.
        QVERIFY(d.add(QStringLiteral("\nPassword: "), me));
    }

    // sudo's retry after a wrong password comes in any chunking; the new
    // prompt on its new line is reported every time.
    void aRetryPromptIsReportedWhateverTheChunking_data()
    {
        QTest::addColumn<QStringList>("chunks");
        // Starts with a break because the cursor still stands on the first prompt's line after the
        // password was typed. That break is what makes the second prompt a new one.
        const QString retry = QStringLiteral("\nSorry, try again.\n[sudo] password for alice: ");
        QTest::newRow("one chunk") << QStringList{retry};
        // The prompt comes in a chunk without any break, so the detector has to remember that the
        // previous chunk ended the line.
        QTest::newRow("break alone") << QStringList{QStringLiteral("\n"), QStringLiteral("Sorry, try again.\n"),
                                                    QStringLiteral("[sudo] password for alice: ")};
        QTest::newRow("prompt after its break") << QStringList{QStringLiteral("\nSorry, try again."),
                                                               QStringLiteral("\n[sudo] password for alice: ")};
        QTest::newRow("crlf") << QStringList{QStringLiteral("\r\nSorry, try again.\r\n[sudo] password for alice: ")};
        // The line already matches at the colon and still matches after the blank that follows, so
        // this row would count two if the report were not remembered per line.
        QTest::newRow("byte by byte") << [&retry] {
            QStringList out;
            for (QChar c : retry)
                out << QString(c);
            return out;
        }();
    }
    void aRetryPromptIsReportedWhateverTheChunking()
    {
        QFETCH(QStringList, chunks);
        PasswordPromptDetector d;
        const QString me = QStringLiteral("alice");
        // Puts the detector into the state before a retry: the first prompt is reported and is
        // still the current line.
        QVERIFY(d.add(QStringLiteral("$ sudo ls\r\n[sudo] password for alice: "), me));
        int reported = 0;
        // Counts over all chunks because the one that completes the prompt differs from row to
        // row.
        for (const QString& c : chunks)
            reported += d.add(c, me) ? 1 : 0;
        QCOMPARE(reported, 1);
        // Nothing more while the prompt stays the current line.
        QVERIFY(!d.add(QStringLiteral(" "), me));
        QVERIFY(!d.add(QStringLiteral("*"), me));
    }
};

QTEST_APPLESS_MAIN(TestPasswordPromptDetector)
#include "test_password_prompt_detector.moc"

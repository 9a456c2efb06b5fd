#include "connections_fixture.h"
#include "modal_buttons.h"
#include "features/connections/presentation/profile_form_page.h"

#include <QApplication>
#include <QFileDialog>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

using namespace tarvik;
using namespace tarvik::test;

class TestProfileFormPage : public QObject {
    Q_OBJECT

    std::unique_ptr<ConnectionsFixture> f;
    QWidget* home = nullptr;

    ProfileFormPage* open(std::optional<ConnectionProfile> profile = std::nullopt)
    {
        f = std::make_unique<ConnectionsFixture>();
        home = new QWidget();
        f->nav->setHome(home);
        auto* form = new ProfileFormPage(std::move(profile));
        f->nav->push(form);
        return form;
    }
    static void type(QLineEdit* e, const QString& text)
    {
        e->setFocus();
        e->selectAll();
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
        else
            QTest::keyClicks(e, text);
    }
    void fill(ProfileFormPage* form)
    {
        type(form->nameInput(), QStringLiteral("  web  "));
        type(form->hostInput(), QStringLiteral(" web.example "));
        type(form->usernameInput(), QStringLiteral("deploy"));
        type(form->passwordInput(), QStringLiteral("pa ss "));
    }
    void saveAndWaitClosed() { QTRY_COMPARE(f->nav->topPage(), home); }

private Q_SLOTS:
    void cleanup() { f.reset(); }

    // A save that fails: the error is shown, the form stays with everything
    // typed, and a retry saves it.
    void failedSaveKeepsTheFormAndItsContent()
    {
        auto* form = open();
        fill(form);
        f->repo->failWrite = true;
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(f->nav->snackBarText(), QStringLiteral("Could not save host: database is locked"));
        QCOMPARE(f->nav->topPage(), form);
        QCOMPARE(form->nameInput()->text(), QStringLiteral("  web  "));
        QCOMPARE(form->passwordInput()->text(), QStringLiteral("pa ss "));
        QVERIFY(form->saveButton()->isEnabled());
        f->repo->failWrite = false;
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        saveAndWaitClosed();
        QCOMPARE(f->repo->rows.size(), 1);
    }

    void newFormDefaults()
    {
        auto* form = open();
        QCOMPARE(form->portInput()->text(), QStringLiteral("22"));
        QCOMPARE(form->keepAliveInput()->text(), QStringLiteral("0"));
        QCOMPARE(form->authMethod(), AuthMethod::password);
        QVERIFY(form->passwordSegment()->isChecked());
        QCOMPARE(form->saveButton()->text(), QStringLiteral("Save host"));
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("TitleBarText"))->text(), QStringLiteral("New host"));
        QCOMPARE(form->hostInput()->placeholderText(), QStringLiteral("myserver or 192.168.1.10"));
        QVERIFY(form->passwordInput()->isVisible());
        QVERIFY(!form->keyPathInput()->isVisible());
        QCOMPARE(form->passwordInput()->echoMode(), QLineEdit::Password);
    }

    void savesTrimmedTextsAndTheUntrimmedPassword()
    {
        auto* form = open();
        fill(form);
        type(form->portInput(), QString());
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        saveAndWaitClosed();
        QCOMPARE(f->repo->rows.size(), 1);
        const ConnectionProfile saved = f->repo->rows.first();
        QCOMPARE(saved.name, QStringLiteral("web"));
        QCOMPARE(saved.host, QStringLiteral("web.example"));
        QCOMPARE(saved.port, 22);
        QCOMPARE(saved.password, QStringLiteral("pa ss "));
        QCOMPARE(saved.keepAliveSeconds, 0);
        QCOMPARE(f->cubit->state().profiles.size(), 1);
    }

    // Each wrong input says what is wrong in words right under it (no
    // internal field names), the first wrong one takes the focus, and
    // editing an input clears its error.
    void invalidInputIsShownBesideItsField_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("errors"); // name, host, port
        QTest::addColumn<QString>("focused");
        QTest::newRow("port out of range")
            << "web"
            << "web.example"
            << "70000" << QStringList{QString(), QString(), "Port must be between 1 and 65535"} << "PortInput";
        QTest::newRow("huge port is not 22")
            << "web"
            << "web.example"
            << "99999999999999999999" << QStringList{QString(), QString(), "Port must be between 1 and 65535"}
            << "PortInput";
        QTest::newRow("empty name and host")
            << ""
            << ""
            << "22" << QStringList{"Give this host a name", "Host is required", QString()} << "NameInput";
        QTest::newRow("bad host and port")
            << "web"
            << "web..example"
            << "0" << QStringList{QString(), "Enter a valid hostname or IP", "Port must be between 1 and 65535"}
            << "HostInput";
    }
    void invalidInputIsShownBesideItsField()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QStringList, errors);
        QFETCH(QString, focused);
        auto* form = open();
        QApplication::setActiveWindow(f->nav.get());
        fill(form);
        type(form->nameInput(), name);
        type(form->hostInput(), host);
        type(form->portInput(), port);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(form->errorOf(form->nameInput()), errors[0]);
        QCOMPARE(form->errorOf(form->hostInput()), errors[1]);
        QCOMPARE(form->errorOf(form->portInput()), errors[2]);
        QCOMPARE(f->nav->snackBarText(), QString());
        QCOMPARE(QApplication::focusWidget()->objectName(), focused);
        QCOMPARE(f->nav->topPage(), form);
        QCOMPARE(form->portInput()->text(), port);
        QCOMPARE(form->nameInput()->text(), name);
        QVERIFY(f->repo->rows.isEmpty());
        // Typing into the first wrong input clears its error only.
        auto* first = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QTest::keyClicks(first, QStringLiteral("1"));
        QCOMPARE(form->errorOf(first), QString());
    }

    // A public key chosen as the key: the private one beside it is taken
    // and said; without one beside it, the error says what to choose.
    void aPublicKeyIsNotTakenForThePrivateOne()
    {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("id_test"));
        writeAll(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbg==\n-----END OPENSSH PRIVATE KEY-----\n");
        writeAll(key + QStringLiteral(".pub"), "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK me@box\n");
        const QString lonely = dir.filePath(QStringLiteral("lonely.pub"));
        writeAll(lonely, "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ me@box\n");
        auto* form = open();
        fill(form);
        QTest::mouseClick(form->keySegment(), Qt::LeftButton);
        type(form->keyPathInput(), lonely);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(form->errorOf(form->keyPathInput()).startsWith(lonely + QStringLiteral(" is a public key.")));
        QVERIFY(f->repo->rows.isEmpty());
        type(form->keyPathInput(), key + QStringLiteral(".pub"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        saveAndWaitClosed();
        QCOMPARE(f->repo->rows.size(), 1);
        QCOMPARE(f->repo->rows.first().privateKeyPath, key);
    }

    // In a wide window the inputs keep a readable width.
    void theFormHasAReadableWidth()
    {
        auto* form = open();
        f->nav->resize(1530, 800);
        f->nav->show();
        QTRY_VERIFY(form->nameInput()->width() > 0);
        QVERIFY2(form->nameInput()->width() <= ProfileFormPage::maxFormWidth,
                 qPrintable(QString::number(form->nameInput()->width())));
    }

    void numericInputsTakeOnlyDigits()
    {
        auto* form = open();
        type(form->portInput(), QStringLiteral("2a2-"));
        QCOMPARE(form->portInput()->text(), QStringLiteral("22"));
        type(form->keepAliveInput(), QStringLiteral("1 5s"));
        QCOMPARE(form->keepAliveInput()->text(), QStringLiteral("15"));
    }

    void editModeUpdatesTheSameRow()
    {
        auto* fixtureForm = open();
        Q_UNUSED(fixtureForm);
        ConnectionProfile existing = f->repo->add(QStringLiteral("old"));
        existing.forwardAgent = true;
        existing.sshConfigAlias = QStringLiteral("old-alias");
        f->repo->rows[0] = existing;
        auto* form = new ProfileFormPage(existing);
        f->nav->push(form);
        QCOMPARE(form->saveButton()->text(), QStringLiteral("Save changes"));
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("TitleBarText"))->text(), QStringLiteral("Edit host"));
        QCOMPARE(form->passwordInput()->text(), QStringLiteral("pw"));
        type(form->nameInput(), QStringLiteral("new name"));
        QVERIFY(form->findChild<QCheckBox*>(QStringLiteral("ForwardAgentBox"))->isChecked());
        QVERIFY(form->findChild<QLabel*>(QStringLiteral("ForwardAgentWarning"))
                    ->text()
                    .contains(QStringLiteral("Anyone with root on the remote host")));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(f->nav->topPage() != form);
        QCOMPARE(f->repo->inserts, 0);
        QCOMPARE(f->repo->updates, 1);
        QCOMPARE(f->repo->rows.size(), 1);
        QCOMPARE(f->repo->rows.first().id, existing.id);
        QCOMPARE(f->repo->rows.first().name, QStringLiteral("new name"));
        // Agent forwarding is shown as saved, with its warning; the alias,
        // which the form does not show, survives the edit.
        QVERIFY(f->repo->rows.first().forwardAgent);
        QCOMPARE(f->repo->rows.first().sshConfigAlias, QStringLiteral("old-alias"));
    }

    // The password and the key's passphrase have inputs of their own; the
    // profile saves the one of the chosen method, so a passphrase is never
    // saved (nor sent) as a login password.
    void switchingMethodsKeepsBothTexts()
    {
        auto* form = open();
        fill(form);
        QTest::mouseClick(form->keySegment(), Qt::LeftButton);
        QCOMPARE(form->authMethod(), AuthMethod::privateKey);
        QVERIFY(!form->passwordInput()->isVisible());
        QVERIFY(form->keyPathInput()->isVisible());
        QVERIFY(form->passphraseInput()->isVisible());
        QVERIFY(form->chooseKeyButton()->isVisible());
        QCOMPARE(form->passphraseInput()->echoMode(), QLineEdit::Password);
        type(form->keyPathInput(), QStringLiteral(" /k/id_ed25519 "));
        type(form->passphraseInput(), QStringLiteral("key phrase"));
        ConnectionProfile p = form->buildProfile();
        QCOMPARE(p.authMethod, AuthMethod::privateKey);
        QCOMPARE(p.password, QStringLiteral("key phrase"));
        QCOMPARE(p.privateKeyPath, QStringLiteral("/k/id_ed25519"));
        QTest::mouseClick(form->passwordSegment(), Qt::LeftButton);
        QCOMPARE(form->passwordInput()->text(), QStringLiteral("pa ss "));
        p = form->buildProfile();
        QCOMPARE(p.authMethod, AuthMethod::password);
        QCOMPARE(p.password, QStringLiteral("pa ss "));
    }

    // The agent method asks for neither a password nor a key, says where its
    // keys come from, and saves no secret and no key path.
    // The jump hosts are saved as written (trimmed), and a list the
    // validator refuses is shown under its input.
    void jumpHostsAreSavedAndChecked()
    {
        auto* form = open();
        fill(form);
        auto* jumps = form->findChild<QLineEdit*>(QStringLiteral("JumpHostsInput"));
        QVERIFY(jumps);
        type(jumps, QStringLiteral("bastion,,gw"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(form->errorOf(jumps), QStringLiteral("A jump host between the commas is missing"));
        QVERIFY(f->repo->rows.isEmpty());
        if (const QString shots = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !shots.isEmpty())
            f->nav->grab().save(shots + QStringLiteral("/form-jump-hosts.png"));
        type(jumps, QStringLiteral(" bastion, admin@gw.example:2222 "));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        saveAndWaitClosed();
        QCOMPARE(f->repo->rows.first().jumpHosts, QStringLiteral("bastion, admin@gw.example:2222"));
    }

    // Rules typed on one line are kept one per line; a bad one is named; a
    // rule that listens beyond loopback is saved only once allowed.
    void portForwardsAreCheckedAndWideListenersConfirmed()
    {
        auto* form = open();
        fill(form);
        auto* forwards = form->findChild<QLineEdit*>(QStringLiteral("PortForwardsInput"));
        QVERIFY(forwards);
        type(forwards, QStringLiteral("L 5433:localhost:5432; X 1"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(form->errorOf(forwards), QStringLiteral("Line 2: a rule starts with L, R or D"));

        type(forwards, QStringLiteral("L 5433:localhost:5432; D *:1080"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QPushButton* cancel = nullptr;
        QTRY_VERIFY((cancel = modalButton(*f->nav, QStringLiteral("Cancel"))));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!modalButton(*f->nav, QStringLiteral("Cancel")));
        QVERIFY(f->repo->rows.isEmpty());
        QCOMPARE(forwards->text(), QStringLiteral("L 5433:localhost:5432; D *:1080"));

        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QPushButton* allow = nullptr;
        QTRY_VERIFY((allow = modalButton(*f->nav, QStringLiteral("Allow"))));
        if (const QString shots = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !shots.isEmpty())
            f->nav->grab().save(shots + QStringLiteral("/form-wide-listener.png"));
        QTest::mouseClick(allow, Qt::LeftButton);
        saveAndWaitClosed();
        QCOMPARE(f->repo->rows.first().portForwards, QStringLiteral("L 5433:localhost:5432\nD *:1080"));
    }

    // The assistant's limits for the host: on for a new host, saved as set.
    void assistantLimitsAreSaved()
    {
        auto* form = open();
        fill(form);
        auto* send = form->findChild<QCheckBox*>(QStringLiteral("SendOutputBox"));
        auto* cloud = form->findChild<QCheckBox*>(QStringLiteral("CloudAllowedBox"));
        QVERIFY(send->isChecked() && cloud->isChecked());
        send->setChecked(false);
        cloud->setChecked(false);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        saveAndWaitClosed();
        QVERIFY(!f->repo->rows.first().sendOutputToModel);
        QVERIFY(!f->repo->rows.first().cloudAllowed);
    }

    void agentProfileSavesNoSecret()
    {
        auto* form = open();
        fill(form);
        QTest::mouseClick(form->keySegment(), Qt::LeftButton);
        type(form->keyPathInput(), QStringLiteral("/k/id_ed25519"));
        QTest::mouseClick(form->agentSegment(), Qt::LeftButton);
        QCOMPARE(form->authMethod(), AuthMethod::agent);
        QVERIFY(!form->passwordInput()->isVisible());
        QVERIFY(!form->keyPathInput()->isVisible());
        QVERIFY(!form->passphraseInput()->isVisible());
        auto* note = form->findChild<QLabel*>(QStringLiteral("AgentNote"));
        QVERIFY(note && note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("ssh-agent")));
        auto* socket = form->findChild<QLineEdit*>(QStringLiteral("AgentSocketInput"));
        QVERIFY(socket->isVisible());
        type(socket, QStringLiteral("~/.other-agent.sock"));
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QTest::qWait(50); // the scroll area lays out again one turn later
            f->nav->grab().save(dir + QStringLiteral("/form-agent.png"));
        }
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        saveAndWaitClosed();
        const ConnectionProfile saved = f->repo->rows.first();
        QCOMPARE(saved.authMethod, AuthMethod::agent);
        QVERIFY(saved.password.isEmpty());
        QVERIFY(saved.privateKeyPath.isEmpty());
        QCOMPARE(saved.identityAgent, QStringLiteral("~/.other-agent.sock"));
    }

    // Editing a key profile shows its passphrase under "Key passphrase",
    // never under "Password".
    void editingAKeyProfileShowsThePassphraseInItsOwnInput()
    {
        ConnectionProfile p;
        p.id = 3;
        p.name = QStringLiteral("k");
        p.host = QStringLiteral("k.example");
        p.username = QStringLiteral("me");
        p.authMethod = AuthMethod::privateKey;
        p.privateKeyPath = QStringLiteral("/k/id");
        p.password = QStringLiteral("phrase");
        auto* form = open(p);
        QCOMPARE(form->passphraseInput()->text(), QStringLiteral("phrase"));
        QCOMPARE(form->passwordInput()->text(), QString());
    }

    // The key path's chooser opens inside the window and fills the path.
    void chooserFillsTheKeyPath()
    {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("id_test"));
        writeAll(key, "k");
        auto* form = open();
        QTest::mouseClick(form->keySegment(), Qt::LeftButton);
        type(form->keyPathInput(), key);
        QTest::mouseClick(form->chooseKeyButton(), Qt::LeftButton);
        QTRY_VERIFY(f->nav->findChild<QFileDialog*>(QStringLiteral("KeyFileChooser")));
        auto* chooser = f->nav->findChild<QFileDialog*>(QStringLiteral("KeyFileChooser"));
        QVERIFY(!chooser->isWindow());
        type(form->keyPathInput(), QString());
        chooser->selectFile(key);
        QMetaObject::invokeMethod(chooser, "accept");
        QTRY_COMPARE(form->keyPathInput()->text(), key);
        QTRY_COMPARE(f->nav->modalCount(), 0);
    }

    void keyboardFlow()
    {
        auto* form = open();
        QApplication::setActiveWindow(f->nav.get());
        QVERIFY(QTest::qWaitForWindowActive(f->nav.get()));
        QCOMPARE(QApplication::focusWidget(), form->nameInput());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->hostInput());
        // Return in host moves on; Tab walks to username.
        QTest::keyClick(form->hostInput(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), form->portInput());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->usernameInput());
        QTest::keyClick(form->usernameInput(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), form->passwordInput());
        // Return in the password input saves.
        fill(form);
        QTest::keyClick(form->passwordInput(), Qt::Key_Return);
        saveAndWaitClosed();
        QCOMPARE(f->repo->rows.size(), 1);
    }

    void doubleSaveInsertsOnce()
    {
        auto* form = open();
        fill(form);
        f->repo->gate = std::make_shared<PendingResult>();
        auto first = form->save();
        auto second = form->save();
        f->repo->gate->complete({});
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(f->repo->inserts, 1);
    }
};

QTEST_MAIN(TestProfileFormPage)
#include "test_profile_form_page.moc"

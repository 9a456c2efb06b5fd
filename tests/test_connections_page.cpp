/*
 * Drives the saved hosts page with simulated clicks on top of a fake repository, then checks what
 * the page shows and what ends up stored. A test starts with open(), seeds f->repo, calls
 * showPage() and awaits f->cubit->load(), because the cards follow the cubit's state and not the
 * repository directly. Switches on the repository (failFind, failWrite, gate, unreadable) make a
 * call fail, hang or report bad rows. Where a result arrives through the event loop, the QTRY_
 * macros poll for it; a plain QCOMPARE means the result must be there at once.
 */
#include "connections_fixture.h"
#include "modal_buttons.h"
#include "core/async/fire_and_forget.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "features/connections/presentation/badge.h"
#include "features/connections/presentation/connections_page.h"
#include "features/connections/presentation/host_card.h"
#include "features/connections/presentation/profile_form_page.h"
#include "features/connections/presentation/session_route.h"
#include "features/connections/presentation/ssh_config_import_sheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QToolButton>

#include "core/theme/app_palette.h"

using namespace tarvik;
using namespace tarvik::test;

class TestConnectionsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<ConnectionsFixture> f;
    // Not deleted in this class: showPage() hands the page to f->nav and overwrites the pointer,
    // so it must not be used between cleanup() and the next showPage().
    ConnectionsPage* page = nullptr;

    // Has to run before anything touches f, since f->nav, f->repo and f->cubit come from the
    // fixture made here. The route's callback captures this and does nothing but append to
    // m_opened.
    void open()
    {
        f = std::make_unique<ConnectionsFixture>();
        // Sessions opened from the cards are only recorded here.
        m_opened.clear();
        ServiceLocator::instance().registerSingleton<SessionRoute>(std::make_shared<SessionRoute>(
            SessionRoute{[this](const ConnectionProfile& p) { m_opened << p; }}));
    }
    // Lives longer than the fixture, so open() must empty it, or a profile recorded in one test
    // would be counted in the next.
    QList<ConnectionProfile> m_opened;
    void showPage()
    {
        page = new ConnectionsPage();
        f->nav->setHome(page);
    }
    // Keeps the order in which the page holds its cards, so a comparison checks the sorting as
    // well as the content.
    QStringList cardNames() const
    {
        QStringList out;
        for (auto* c : page->cards())
            out << c->profile().name;
        return out;
    }

private Q_SLOTS:
    // Qt Test calls this after every test function and data row, also after a failed check, so a
    // dialog or a gate left open does not reach the next test.
    void cleanup() { f.reset(); }

    // With nothing listed, a failed load takes over the content area, and Retry has to run a new
    // load that also clears the error. Until load() is called the page shows the empty view.
    void failedFirstLoadOffersRetry()
    {
        open();
        f->repo->failFind = true;
        showPage();
        QCOMPARE(page->content(), ConnectionsPage::Content::empty);
        await(f->cubit->load());
        QCOMPARE(page->content(), ConnectionsPage::Content::error);
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("ConnectionsError"))->text(),
                 QStringLiteral("Could not load saved hosts: disk I/O error"));
        // Must be cleared before the click, because the click starts the load that is meant to
        // succeed.
        f->repo->failFind = false;
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("RetryButton")), Qt::LeftButton);
        // The click does not wait for the load, so this polls. The repository has no rows, which
        // is why success leads to the empty view and not to the list.
        QTRY_COMPARE(page->content(), ConnectionsPage::Content::empty);
        QVERIFY(!f->cubit->state().error.has_value());
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("ConnectionsError"))->isVisible());
    }

    // The gate holds the repository's answer back, so the loading state can be looked at between
    // starting load() and awaiting it.
    void spinnerOnlyWhileNothingIsListed()
    {
        open();
        f->repo->gate = std::make_shared<PendingResult>();
        showPage();
        auto load = f->cubit->load();
        QCOMPARE(page->content(), ConnectionsPage::Content::spinner);
        // Has to come before the await: the load is suspended on this gate, and nothing else would
        // complete it.
        f->repo->gate->complete({});
        await(std::move(load));
        QCOMPARE(page->content(), ConnectionsPage::Content::empty);
    }

    // Saving sets loading while three cards are listed. The page must keep them on screen and not
    // fall back to the spinner.
    void saveKeepsTheCardsDuringTheReload()
    {
        open();
        f->repo->add(QStringLiteral("one"));
        f->repo->add(QStringLiteral("two"));
        f->repo->add(QStringLiteral("three"));
        showPage();
        await(f->cubit->load());
        // Sorted by name, not by insertion: one, two, three were added, and one, three, two come
        // back.
        QCOMPARE(cardNames(), (QStringList{"one", "three", "two"}));

        f->repo->gate = std::make_shared<PendingResult>();
        ConnectionProfile p;
        p.name = QStringLiteral("four");
        // Not awaited yet. The coroutine runs until it meets the gate and returns here, which
        // leaves loading set for the checks that follow.
        auto save = f->cubit->save(p);
        QVERIFY(f->cubit->state().loading);
        QCOMPARE(page->content(), ConnectionsPage::Content::list);
        // Still three, as "four" gets its card after the gated call has completed.
        QCOMPARE(page->cards().size(), 3);
        f->repo->gate->complete({});
        await(std::move(save));
        QCOMPARE(cardNames(), (QStringList{"four", "one", "three", "two"}));
    }

    // Counterpart of failedFirstLoadOffersRetry: the second load fails with a card already listed.
    // The cubit keeps the error in its state, but the page stays on the list with the old card.
    void errorHiddenWhileTheListShows()
    {
        open();
        f->repo->add(QStringLiteral("one"));
        showPage();
        await(f->cubit->load());
        f->repo->failFind = true;
        await(f->cubit->load());
        QVERIFY(f->cubit->state().error.has_value());
        QCOMPARE(page->content(), ConnectionsPage::Content::list);
        QCOMPARE(page->cards().size(), 1);
    }

    // Rows the store could not read are named above the list (and above the
    // empty view when nothing else is saved), as plain text.
    void unreadableRowsAreNamed()
    {
        open();
        f->repo->add(QStringLiteral("one"));
        // The tags are there to give the text format check its point: shown as rich text, <b>
        // would vanish and the message would no longer match what is stored.
        f->repo->unreadable = {QStringLiteral("The saved host \"<b>x</b>\" (row 3) cannot be read: the sign-in "
                                              "method \"kerberos\" is not known to this version.")};
        showPage();
        await(f->cubit->load());
        auto* notice = page->findChild<QLabel*>(QStringLiteral("ConnectionsUnreadable"));
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(), f->repo->unreadable.first());
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        QCOMPARE(page->cards().size(), 1);
        // The notice follows the unreadable rows and not the cards. It stays when the last
        // readable host is gone, and disappears after a load that reports no unreadable rows.
        f->repo->rows.clear();
        await(f->cubit->load());
        QCOMPARE(page->content(), ConnectionsPage::Content::empty);
        QVERIFY(notice->isVisible());
        f->repo->unreadable.clear();
        await(f->cubit->load());
        QVERIFY(!notice->isVisible());
    }

    // ~/.ssh/config import: the sheet lists the concrete hosts with what
    // each takes, what is not used and the problems (file and line); the
    // chosen ones are saved; a re-import updates the host by its alias and
    // keeps what the user set in the app (its name, its saved secret).
    void importsFromSshConfig()
    {
        open();
        showPage();
        await(f->cubit->load());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config"));
        // Truncates, so a second call replaces the whole config. The file is closed when the
        // lambda returns, which flushes the text before importSshConfig() reads it.
        auto writeConfig = [&](const QByteArray& text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        // The entries cover different rules: "web" has options that map to profile fields,
        // ProxyCommand is one that is listed as not used, "Host db *.lan" mixes a concrete alias
        // with a pattern, and the Include names a file that does not exist and must be reported.
        writeConfig("Host web\n  HostName web.example\n  User ops\n  Port 2222\n  IdentityFile ~/.ssh/web_key\n"
                    "  ProxyCommand nc %h %p\n  ServerAliveInterval 15\n  ProxyJump gw,admin@10.0.0.1:2022\n"
                    "  LocalForward 5433 db.internal:5432\n  DynamicForward 1080\n"
                    "Host db *.lan\n  HostName 10.0.0.5\n"
                    "Host *\n  ForwardAgent no\n"
                    "Include /nowhere/missing.conf\n");
        // Started without waiting, because the rest of the test plays the user who answers the
        // sheet it opens.
        startDetached(page->importSshConfig(path));
        QTRY_VERIFY(f->nav->findChild<SshConfigImportSheet*>());
        auto* sheet = f->nav->findChild<SshConfigImportSheet*>();
        QStringList shown;
        for (auto* box : sheet->choices())
            shown << box->text();
        // Concrete aliases get a checkbox, in file order. The patterns *.lan and * get none.
        QCOMPARE(shown, (QStringList{"web", "db"}));
        QCOMPARE(sheet->findChildren<QLabel*>(QStringLiteral("SshConfigHostIgnored")).first()->text(),
                 QStringLiteral("Not used: proxycommand"));
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("SshConfigProblem"))->text(),
                 QStringLiteral("/nowhere/missing.conf: does not exist"));
        // Saves a picture of the sheet if the variable names a directory. No check depends on it.
        if (const QString shots = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !shots.isEmpty())
            f->nav->grab().save(shots + QStringLiteral("/ssh-config-import.png"));
        // Both hosts start out checked, so clearing db brings the button's count from 2 to 1, and
        // one row is saved.
        sheet->choices()[1]->setChecked(false);
        QCOMPARE(sheet->importButton()->text(), QStringLiteral("Import 1 host"));
        QTest::mouseClick(sheet->importButton(), Qt::LeftButton);
        QTRY_COMPARE(f->repo->rows.size(), 1);
        ConnectionProfile web = f->repo->rows.first();
        QCOMPARE(web.name, QStringLiteral("web"));
        QCOMPARE(web.host, QStringLiteral("web.example"));
        QCOMPARE(web.username, QStringLiteral("ops"));
        QCOMPARE(web.port, 2222);
        QCOMPARE(web.authMethod, AuthMethod::privateKey);
        // The leading ~ is replaced by the home directory, so the stored path is usable without a
        // shell.
        QCOMPARE(web.privateKeyPath, QDir::homePath() + QStringLiteral("/.ssh/web_key"));
        QCOMPARE(web.keepAliveSeconds, 15);
        QCOMPARE(web.sshConfigAlias, QStringLiteral("web"));
        QCOMPARE(web.jumpHosts, QStringLiteral("gw,admin@10.0.0.1:2022"));
        // Forwards are stored as text, one to a line: L for LocalForward, D for DynamicForward.
        // The blank between port and target becomes a colon, so "5433 db.internal:5432" is kept as
        // "L 5433:db.internal:5432".
        QCOMPARE(web.portForwards, QStringLiteral("L 5433:db.internal:5432\nD 1080"));

        // Renamed, given a passphrase and a forward in the app; the config's
        // port and forwards change.
        web.name = QStringLiteral("Production web");
        web.password = QStringLiteral("kept-passphrase");
        web.portForwards = QStringLiteral("L 5433:db.internal:5432\nR 9000:localhost:3000");
        // The edited copy still holds sshConfigAlias "web". That is what ties the re-import to
        // this row now that its name is different.
        f->repo->rows[0] = web;
        await(f->cubit->load());
        writeConfig("Host web\n  HostName web.example\n  User ops\n  Port 2200\n  IdentityFile ~/.ssh/web_key\n"
                    "  LocalForward 5433 db.internal:5432\n  LocalForward 8080 localhost:80\n"
                    "  DynamicForward 0.0.0.0:1080\n");
        startDetached(page->importSshConfig(path));
        QTRY_VERIFY(f->nav->findChild<SshConfigImportSheet*>());
        sheet = f->nav->findChild<SshConfigImportSheet*>();
        QCOMPARE(sheet->choices().first()->text(), QStringLiteral("web (update)"));
        QTest::mouseClick(sheet->importButton(), Qt::LeftButton);
        // A forward open to the network is asked about, and left out.
        QPushButton* without = nullptr;
        // The assignment inside the macro is intended: QTRY_VERIFY evaluates the expression again
        // until the button exists, and the pointer found last stays in the variable.
        QTRY_VERIFY((without = modalButton(*f->nav, QStringLiteral("Import without them"))));
        QTest::mouseClick(without, Qt::LeftButton);
        QTRY_COMPARE(f->repo->rows.first().port, 2200);
        QCOMPARE(f->repo->rows.size(), 1);
        QCOMPARE(f->repo->rows.first().name, QStringLiteral("Production web"));
        QCOMPARE(f->repo->rows.first().password, QStringLiteral("kept-passphrase"));
        QCOMPARE(f->repo->rows.first().portForwards,
                 QStringLiteral("L 5433:db.internal:5432\nR 9000:localhost:3000\nL 8080:localhost:80"));
    }

    // The cards come in name order, so index 0 is "keyed" and index 1 is "plain". The target line
    // is put together as user@host:port.
    void badgesAndCardText()
    {
        open();
        f->repo->add(QStringLiteral("keyed"), AuthMethod::privateKey);
        f->repo->add(QStringLiteral("plain"), AuthMethod::password);
        showPage();
        await(f->cubit->load());
        const auto cards = page->cards();
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->badge()->text(), QStringLiteral("key"));
        QCOMPARE(cards[0]->badge()->color(), AppColors::accent2());
        QCOMPARE(cards[1]->badge()->text(), QStringLiteral("password"));
        QCOMPARE(cards[1]->badge()->color(), AppColors::accent());
        QCOMPARE(cards[1]->findChild<ElidedLabel*>(QStringLiteral("HostTarget"))->fullText(),
                 QStringLiteral("me@plain.example:22"));
    }

    // A long name ends in "…" before the badge; the whole name is the
    // tooltip, and the badge keeps its place.
    void longNamesAreElidedNotCut()
    {
        open();
        // The run of 40 x has no place to break, and makes the name longer than the card can show.
        const QString name = QStringLiteral("production-database-primary-replica-in-the-eu-west-region-") +
                             QString(40, QLatin1Char('x'));
        f->repo->add(name, AuthMethod::password);
        showPage();
        await(f->cubit->load());
        HostCard* card = page->cards().first();
        auto* label = card->findChild<ElidedLabel*>(QStringLiteral("HostName"));
        // Before the layout has run the label has no real width, and its elided text would say
        // nothing about the result.
        QTRY_VERIFY(label->width() > 0);
        QVERIFY(label->text().endsWith(QStringLiteral("\u2026")));
        QCOMPARE(label->toolTip(), name);
        // QRect::right() is the last column inside the rectangle: a label at 10 with width 20 ends
        // at 29. A badge starting at 30 therefore passes, and one shared column fails.
        QVERIFY(label->geometry().right() < card->badge()->geometry().left());
    }

    // The empty answer stands for a click beside the dialog, which must count as Cancel: both rows
    // expect a and b to remain.
    void removeAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("remove") << "Remove" << QStringList{"b"};
        QTest::newRow("cancel") << "Cancel" << QStringList{"a", "b"};
        QTest::newRow("outside") << QString() << QStringList{"a", "b"};
    }
    void removeAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, left);
        open();
        f->repo->add(QStringLiteral("a"));
        f->repo->add(QStringLiteral("b"));
        showPage();
        await(f->cubit->load());
        QTest::mouseClick(page->cards().first()->removeButton(), Qt::LeftButton);
        QTRY_VERIFY(f->modalButton(QStringLiteral("Remove")));
        auto* barrier = f->nav->findChild<ModalBarrier*>();
        QVERIFY(barrier->findChild<QLabel*>(QStringLiteral("DialogTitle")));
        QCOMPARE(barrier->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(), QStringLiteral("Remove host?"));
        QCOMPARE(barrier->findChild<QLabel*>(QStringLiteral("DialogText"))->text(),
                 QStringLiteral("Stop saving \"a\" (me@a.example:22)?"));
        // This click goes to the barrier itself, near its top left corner, and not to one of the
        // dialog's buttons.
        if (answer.isEmpty())
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
        else
            QTest::mouseClick(f->modalButton(answer), Qt::LeftButton);
        QTRY_COMPARE(f->nav->modalCount(), 0);
        // After Cancel there is no change to wait for, so the event loop runs a little longer to
        // give an unwanted removal the chance to show up before the names are compared.
        spin(20);
        QCOMPARE(cardNames(), left);
    }

    // Host names and users are text, never markup, in every label, the
    // Remove dialog's included; a failed removal with other hosts listed is
    // said in a snack bar and the host stays.
    void removeShowsMarkupAsTextAndReportsFailure()
    {
        open();
        ConnectionProfile odd = f->repo->add(QStringLiteral("a"));
        odd.name = QStringLiteral("<b>bold</b><img src=x>");
        // The markup is put into the name after add(), so the host that add() made for "a" stays
        // an ordinary one.
        f->repo->rows[0] = odd;
        f->repo->add(QStringLiteral("b"));
        showPage();
        await(f->cubit->load());
        QTest::mouseClick(page->cards().first()->removeButton(), Qt::LeftButton);
        QTRY_VERIFY(f->modalButton(QStringLiteral("Remove")));
        auto* text = f->nav->findChild<ModalBarrier*>()->findChild<QLabel*>(QStringLiteral("DialogText"));
        QVERIFY(text->text().contains(QStringLiteral("<b>bold</b>")));
        // Runs while the dialog is open, so the labels of the page and of the dialog are both
        // covered. A QLabel starts out as Qt::AutoText, so a label whose format nobody set fails
        // here, and the message gives its object name.
        for (QLabel* label : f->nav->findChildren<QLabel*>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + ": " + label->text()));
        // Switched on after the load and before the confirmation, so the removal is the call that
        // fails.
        f->repo->failWrite = true;
        QTest::mouseClick(f->modalButton(QStringLiteral("Remove")), Qt::LeftButton);
        QTRY_COMPARE(f->nav->snackBarText(), QStringLiteral("Could not remove host: database is locked"));
        QCOMPARE(page->cards().size(), 2);
    }

    // Connect opens a session of that host through the route; the hosts
    // screen stays where it is (the sessions screen comes to the front).
    void connectOpensASessionThroughTheRoute()
    {
        open();
        f->repo->add(QStringLiteral("a"));
        f->repo->add(QStringLiteral("b"));
        showPage();
        await(f->cubit->load());
        QTest::mouseClick(page->cards().last()->connectButton(), Qt::LeftButton);
        // No polling here: the click has to reach the route's callback before mouseClick()
        // returns.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().name, page->cards().last()->profile().name);
        QCOMPARE(f->nav->topPage(), page);
    }

    // A snack bar never covers the "New host" button.
    void snackBarsCoverNoAction()
    {
        open();
        f->repo->add(QStringLiteral("a"));
        f->nav->resize(800, 600);
        showPage();
        await(f->cubit->load());
        f->nav->showSnackBar({QStringLiteral("Something happened"), std::nullopt, QStringLiteral("OK"), {}, 4000});
        auto* bar = f->nav->findChild<QWidget*>(QStringLiteral("SnackBar"));
        QVERIFY(bar && bar->isVisible());
        // Mapped into the navigator's coordinates, because the button's own geometry is relative
        // to its parent and could not be compared with the bar's.
        const QRect button(page->newHostButton()->mapTo(f->nav.get(), QPoint(0, 0)), page->newHostButton()->size());
        QVERIFY2(!bar->geometry().intersects(button), "the snack bar covers New host");
    }

    // Both buttons lead to the same form class. isEditMode() tells the two uses apart, and in edit
    // mode the fields are filled from the card's profile.
    void newHostAndEditOpenTheForm()
    {
        open();
        f->repo->add(QStringLiteral("a"));
        showPage();
        await(f->cubit->load());
        QTest::mouseClick(page->newHostButton(), Qt::LeftButton);
        auto* form = qobject_cast<ProfileFormPage*>(f->nav->topPage());
        QVERIFY(form);
        QVERIFY(!form->isEditMode());
        f->nav->back();
        // The Edit click needs the hosts page on top again, so wait for the form to be gone first.
        QTRY_COMPARE(f->nav->topPage(), page);
        QTest::mouseClick(page->cards().first()->editButton(), Qt::LeftButton);
        form = qobject_cast<ProfileFormPage*>(f->nav->topPage());
        QVERIFY(form && form->isEditMode());
        QCOMPARE(form->nameInput()->text(), QStringLiteral("a"));
    }
};

// The tests create widgets, so they need the full application object that QTEST_MAIN sets up.
QTEST_MAIN(TestConnectionsPage)
#include "test_connections_page.moc"

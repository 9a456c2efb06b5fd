/*
 * Exercises the sheet that lists a session's port forwards, with a fake service standing in for
 * the session. init() builds a new navigator and a new fake for each test, and open() shows a
 * sheet that was handed the fake's pointer. The tests then work from both ends: they change
 * forwardList and read what rowTexts() shows, or they click, type and call add() and read which
 * requests landed in forwardCalls. statusTexts() needs no sheet on screen, as it calls the static
 * statusText() with a filled-in ForwardStatus.
 */
#include "core/async/fire_and_forget.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "fake_pty_service.h"
#include "features/terminal/presentation/forwards_sheet.h"
#include "modal_buttons.h"
#include "test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using namespace tarvik;
using namespace tarvik::test;

// The forwards sheet over a fake session: what each row says, and what its
// buttons and the add input ask of the session.
class TestForwardsSheet : public QObject {
    Q_OBJECT
    std::unique_ptr<Navigator> m_nav;
    std::unique_ptr<FakePtyService> m_service;

    // Gives up after 100 rounds of spin(10) and returns the sheet even if it never became visible,
    // so a sheet that fails to open shows up in the caller's first checks.
    ForwardsSheet* open()
    {
        auto* sheet = new ForwardsSheet(m_service.get(), QStringLiteral("db.example"));
        // Navigator and sheet are passed as arguments, not captured: a coroutine copies its
        // parameters into its frame, while captures live in the lambda object, a temporary that is
        // gone once this statement ends.
        startDetached([](Navigator* nav, ForwardsSheet* s) -> QCoro::Task<> { co_await nav->showBottomSheet(s); }(
            m_nav.get(), sheet));
        for (int i = 0; i < 100 && !sheet->isVisible(); ++i)
            spin(10);
        return sheet;
    }

    // The parse result is dereferenced unchecked, so pass only rules that parse.
    static ForwardStatus status(int id, const QString& rule, ForwardStatus::State state)
    {
        ForwardStatus s;
        s.id = id;
        s.rule = *parsePortForward(rule);
        s.state = state;
        return s;
    }

private Q_SLOTS:
    void initTestCase() { AppTokens::apply(*qApp); }
    void init()
    {
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(700, 640);
        m_nav->show();
        m_nav->setHome(new QWidget());
        m_service = std::make_unique<FakePtyService>();
    }
    void cleanup()
    {
        // The navigator, where the sheet is shown, goes before the service whose pointer the sheet
        // was given.
        m_nav.reset();
        m_service.reset();
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("connections");
        QTest::addColumn<QString>("expected");
        using S = ForwardStatus::State;
        // The byte counts come from statusTexts(): 1536 / 1024 gives 1.5 KB out, and 3 * 1024 *
        // 1024 gives 3.0 MB in.
        QTest::newRow("listening") << int(S::listening) << "" << qint64{51}
                                   << "Listening on port 5433 · 2 open, 51 in all · ↑ 1.5 KB ↓ 3.0 MB";
        // The escape character and the right-to-left override U+202E are dropped, while the
        // printable rest of the sequence, "[2J", stays. With no connection made the counts are
        // left out, although openConnections is 2 here too.
        QTest::newRow("failed, escapes made harmless")
            << int(S::failed) << QStringLiteral("127.0.0.1:80: Address already in use\x1b[2J\u202e") << qint64{0}
            << "Failed: 127.0.0.1:80: Address already in use[2J";
        QTest::newRow("stopped by the user") << int(S::stopped) << "" << qint64{0} << "Stopped";
        // A stopped forward that had connections keeps its counts, and its error text becomes the
        // reason in brackets.
        QTest::newRow("stopped by the session's end")
            << int(S::stopped) << "the session ended" << qint64{3}
            << "Stopped (the session ended) · 2 open, 3 in all · ↑ 1.5 KB ↓ 3.0 MB";
    }
    void statusTexts()
    {
        QFETCH(int, state);
        QFETCH(QString, error);
        QFETCH(qint64, connections);
        QFETCH(QString, expected);
        ForwardStatus s = status(1, QStringLiteral("L 5433:localhost:5432"), ForwardStatus::State(state));
        s.error = error;
        s.boundPort = 5433;
        s.openConnections = 2;
        s.connections = connections;
        s.bytesOut = 1536;
        s.bytesIn = 3 * 1024 * 1024;
        QCOMPARE(ForwardsSheet::statusText(s), expected);
    }

    // Rows follow the session; their buttons stop, start and remove.
    void rowsAndTheirButtons()
    {
        m_service->forwardList = {status(1, QStringLiteral("L 5433:localhost:5432"), ForwardStatus::State::listening),
                                  status(2, QStringLiteral("D 1080 manual"), ForwardStatus::State::stopped)};
        m_service->forwardList[0].boundPort = 5433;
        ForwardsSheet* sheet = open();
        QCOMPARE(sheet->rowTexts(), (QStringList{QStringLiteral("L 5433:localhost:5432 | Listening on port 5433 · 0 "
                                                                "open, 0 in all · ↑ 0 B ↓ 0 B"),
                                                 QStringLiteral("D 1080 manual | Stopped")}));
        // Runs only when the variable names a directory. The result of save() is not checked, so a
        // failed write does not fail the test.
        if (const QString shots = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !shots.isEmpty())
            m_nav->grab().save(shots + QStringLiteral("/forwards-sheet.png"));
        // Counts move each second without taking the focus off a button.
        auto* stop = sheet->findChildren<QPushButton*>(QStringLiteral("ForwardToggle"))[0];
        stop->setFocus();
        // No forwardsChanged() is emitted here: the sheet has to pick up the new count by itself,
        // hence the waiting check. 2048 bytes read as 2.0 KB.
        m_service->forwardList[0].bytesIn = 2048;
        QTRY_VERIFY(sheet->rowTexts()[0].endsWith(QStringLiteral("↓ 2.0 KB")));
        QVERIFY(stop->hasFocus());
        // A state change rebuilds the rows; the focus stays on that button.
        m_service->forwardList[0].state = ForwardStatus::State::failed;
        emit m_service->forwardsChanged();
        // The button is looked up again because the rebuild replaces the rows, and the old pointer
        // must not be used after it. There is no waiting, so the rebuild has to happen within the
        // signal.
        QCOMPARE(sheet->findChildren<QPushButton*>(QStringLiteral("ForwardToggle"))[0]->text(), QStringLiteral("Start"));
        QVERIFY(sheet->findChildren<QPushButton*>(QStringLiteral("ForwardToggle"))[0]->hasFocus());
        m_service->forwardList[0].state = ForwardStatus::State::listening;
        emit m_service->forwardsChanged();

        // Fetched anew, since the signal just emitted rebuilt the rows once more.
        const auto toggles = sheet->findChildren<QPushButton*>(QStringLiteral("ForwardToggle"));
        QCOMPARE(toggles.size(), 2);
        QCOMPARE(toggles[0]->text(), QStringLiteral("Stop"));
        // The same kind of button does two things: row 1 is listening, so its click gives "stop
        // 1", while row 2 is stopped and gives "start 2". toggles[1] was fetched before the first
        // click and must outlive whatever that click sets off.
        QTest::mouseClick(toggles[0], Qt::LeftButton);
        QTest::mouseClick(toggles[1], Qt::LeftButton);
        QTest::mouseClick(sheet->findChildren<QPushButton*>(QStringLiteral("ForwardRemove"))[1], Qt::LeftButton);
        QCOMPARE(m_service->forwardCalls, (QStringList{"stop 1", "start 2", "remove 2"}));
        QTRY_COMPARE(sheet->rowTexts().size(), 1);
    }

    // A bad rule is named and kept; one that listens beyond loopback is
    // added only once allowed; added here it starts now.
    void addingARule()
    {
        ForwardsSheet* sheet = open();
        auto* input = sheet->findChild<QLineEdit*>(QStringLiteral("ForwardRuleInput"));
        input->setText(QStringLiteral("L 8080:web"));
        await(sheet->add());
        QCOMPARE(sheet->inputError(), QStringLiteral("A rule is [address:]port:host:hostport"));
        QCOMPARE(input->text(), QStringLiteral("L 8080:web"));

        input->setText(QStringLiteral("D 0.0.0.0:1080"));
        // add() now waits for an answer in a dialog. Awaiting it here would keep the test from
        // ever reaching the click, so it runs detached.
        startDetached(sheet->add());
        QPushButton* cancel = nullptr;
        // The macro repeats the assignment until a button is found; the inner parentheses mark the
        // assignment as intended.
        QTRY_VERIFY((cancel = modalButton(*m_nav, QStringLiteral("Cancel"))));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Waits for the dialog to go before checking that nothing was asked of the session;
        // checked earlier, an empty list would prove little.
        QTRY_VERIFY(!modalButton(*m_nav, QStringLiteral("Cancel")));
        QVERIFY(m_service->forwardCalls.isEmpty());
        QCOMPARE(input->text(), QStringLiteral("D 0.0.0.0:1080"));

        // The cancelled rule is still in the input, so this second attempt uses the same text.
        startDetached(sheet->add());
        QPushButton* allow = nullptr;
        QTRY_VERIFY((allow = modalButton(*m_nav, QStringLiteral("Allow"))));
        QTest::mouseClick(allow, Qt::LeftButton);
        QTRY_COMPARE(m_service->forwardCalls, QStringList{QStringLiteral("add D 0.0.0.0:1080")});
        QVERIFY(input->text().isEmpty());

        input->setText(QStringLiteral("R 9000:localhost:3000 manual"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(m_service->forwardCalls.size(), 2);
        // The word "manual" is gone from the request: that is how a rule typed here starts at
        // once.
        QCOMPARE(m_service->forwardCalls[1], QStringLiteral("add R 9000:localhost:3000"));
        QTRY_COMPARE(sheet->rowTexts().size(), 2);

        // Without a session there is nothing to add to, and it says so.
        m_service.reset();
        // A well-formed rule, so the message that follows comes from the missing session and not
        // from the parser.
        input->setText(QStringLiteral("L 1:x:2"));
        await(sheet->add());
        QCOMPARE(sheet->inputError(), QStringLiteral("Not connected: forwards run on an open session."));
    }
};

QTEST_MAIN(TestForwardsSheet)
#include "test_forwards_sheet.moc"

/*
 * Drives the sheet of frequent commands through its real widgets, inside a Navigator and on top of
 * a store whose saving can be made to fail. Each test starts in init() with a new temporary
 * directory, store and window; open() then shows the sheet and records both the commands it hands
 * back and the moment it closes. Tests act by clicking or by awaiting add(), then compare the
 * widgets with what the store loads. Some effects arrive only through the event loop, and those
 * are checked with the QTRY macros, which keep it running while they wait.
 */
#include "core/async/fire_and_forget.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "features/terminal/data/frequent_commands_store.h"
#include "features/terminal/presentation/commands_sheet.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Saving fails on demand.
class FlakyStore : public FrequentCommandsStore {
public:
    // Read at the start of each save, so a test can set it after its preparations have been
    // stored.
    bool failSave = false;
    // The co_await below makes this a coroutine, so the exception is kept in the task and reaches
    // whoever awaits it. The list is taken by value because a reference could dangle once the
    // coroutine is suspended.
    QCoro::Task<> save(QList<FrequentCommand> list) override
    {
        if (failSave)
            throw AppError(QStringLiteral("disk full"));
        co_await FrequentCommandsStore::save(list);
    }
};
} // namespace

class TestCommandsSheet : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Kept under its own type so that tests can set failSave, while it is registered as a plain
    // FrequentCommandsStore.
    std::shared_ptr<FlakyStore> m_store;
    std::unique_ptr<Navigator> m_nav;
    QList<FrequentCommand> m_pasted;
    // Stays empty while the sheet is open and receives its result on closing. Being shared, it
    // outlives the test's own pointer if the waiting coroutine still holds it.
    std::shared_ptr<std::optional<QVariant>> m_closed;

    CommandsSheet* open()
    {
        // The callback stands in for the terminal: a chosen command is only recorded.
        auto* sheet = new CommandsSheet([this](const FrequentCommand& c) { m_pasted << c; });
        m_closed = std::make_shared<std::optional<QVariant>>();
        // The lambda captures nothing and gets all it needs as parameters. Those are copied into
        // the coroutine frame, whereas captures would die with the temporary lambda at the first
        // suspension.
        startDetached(
            [](Navigator* nav, CommandsSheet* s, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
                *out = co_await nav->showBottomSheet(s);
            }(m_nav.get(), sheet, m_closed));
        // The sheet is shown by the detached coroutine, so the event loop gets up to 100 turns
        // before the sheet is returned to the test.
        for (int i = 0; i < 100 && !sheet->isVisible(); ++i)
            spin(10);
        return sheet;
    }

private Q_SLOTS:
    // Runs once before all tests, so the theme is in place before the first widget is created.
    void initTestCase() { AppTokens::apply(*qApp); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        resetServices(m_dir->path());
        m_store = std::make_shared<FlakyStore>();
        ServiceLocator::instance().registerSingleton<FrequentCommandsStore>(m_store);
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(600, 700);
        m_nav->show();
        m_nav->setHome(new QWidget());
        m_pasted.clear();
    }
    // Destroys the window and its widgets after each test, before the next init() replaces the
    // store and the directory.
    void cleanup() { m_nav.reset(); }

    void addListPasteDelete()
    {
        CommandsSheet* sheet = open();
        QTRY_VERIFY(sheet->findChild<QLabel*>(QStringLiteral("NoCommands")));
        QVERIFY(!sheet->isFormOpen());
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("AddCommandToggle")), Qt::LeftButton);
        QVERIFY(sheet->isFormOpen());
        auto* command = sheet->findChild<QLineEdit*>(QStringLiteral("CommandField"));
        command->setText(QStringLiteral("   "));
        // add() is awaited directly and not clicked, so the store can be checked as soon as it
        // returns.
        tarvik::test::await(sheet->add());
        QVERIFY(tarvik::test::await(m_store->load()).isEmpty()); // blanks only: nothing
        // The blanks around the text must be gone from both label and command when it is stored.
        command->setText(QStringLiteral("  git status "));
        sheet->findChild<QCheckBox*>(QStringLiteral("AutoEnterSwitch"))->setChecked(true);
        tarvik::test::await(sheet->add());
        QVERIFY(!sheet->isFormOpen());
        QVERIFY(command->text().isEmpty());
        const QList<FrequentCommand> stored = tarvik::test::await(m_store->load());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().label, QStringLiteral("git status")); // empty label: the command
        QCOMPARE(stored.first().command, QStringLiteral("git status"));
        QVERIFY(stored.first().autoEnter);
        QTRY_COMPARE(sheet->findChildren<QFrame*>(QStringLiteral("CommandRow")).size(), 1);
        // Saves a picture of the sheet when the environment variable names a directory; otherwise
        // the test goes on without it.
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            spin(300);
            m_nav->grab().save(dir + QStringLiteral("/commands-sheet.png"));
        }

        // Clicking a row hands over its command at once, but the sheet closes later. The command
        // is therefore checked directly and the closing by waiting.
        QTest::mouseClick(sheet->findChild<QFrame*>(QStringLiteral("CommandRow")), Qt::LeftButton);
        QCOMPARE(m_pasted.size(), 1);
        QCOMPARE(m_pasted.first().command, QStringLiteral("git status"));
        QTRY_VERIFY(m_closed->has_value());
    }

    void deleteRemovesAtOnce()
    {
        tarvik::test::await(m_store->upsert({"1", "a", "ls", false}));
        tarvik::test::await(m_store->upsert({"2", "b", "pwd", false}));
        CommandsSheet* sheet = open();
        QTRY_COMPARE(sheet->findChildren<QFrame*>(QStringLiteral("CommandRow")).size(), 2);
        // findChild returns the first match, which is the button of the row with id 1. The row
        // with id 2 must survive.
        QTest::mouseClick(sheet->findChild<QToolButton*>(QStringLiteral("DeleteCommand")), Qt::LeftButton);
        // The sheet's own list shrinks during the click, while the store catches up later and is
        // polled for.
        QCOMPARE(sheet->commands().size(), 1);
        QTRY_COMPARE(tarvik::test::await(m_store->load()).size(), 1);
        QCOMPARE(tarvik::test::await(m_store->load()).first().id, QStringLiteral("2"));
    }

    // A failed save is shown, and what was typed stays.
    void failedSaveKeepsTheForm()
    {
        CommandsSheet* sheet = open();
        sheet->setFormOpen(true);
        sheet->findChild<QLineEdit*>(QStringLiteral("CommandLabelField"))->setText(QStringLiteral("disk"));
        sheet->findChild<QLineEdit*>(QStringLiteral("CommandField"))->setText(QStringLiteral("df -h"));
        // Set only after the fields are filled, so that the save made by add() is the one that
        // fails.
        m_store->failSave = true;
        tarvik::test::await(sheet->add());
        QVERIFY(sheet->isFormOpen());
        QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("CommandField"))->text(), QStringLiteral("df -h"));
        QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("CommandLabelField"))->text(), QStringLiteral("disk"));
        // Only the beginning is compared, because the text of the error follows it.
        QVERIFY(m_nav->snackBarText().startsWith(QStringLiteral("Could not save the command: ")));
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestCommandsSheet)
#include "test_commands_sheet.moc"

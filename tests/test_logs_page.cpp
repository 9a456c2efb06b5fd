#include "core/logging/app_log.h"
#include "core/platform/clipboard_service.h"
#include "core/presentation/navigator.h"
#include "features/logs/data/log_store.h"
#include "features/logs/presentation/logs_page.h"
#include "test_support.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tarvik;
using namespace tarvik::test;

namespace {
LogEntry make(const QString& id, LogLevel level, const QString& tag, std::optional<QString> details = std::nullopt)
{
    return LogEntry{id, 1765800000000000, level, tag, QStringLiteral("message ") + id, details};
}
} // namespace

class TestLogsPage : public QObject {
    Q_OBJECT
    std::shared_ptr<LogStore> m_log;
    std::shared_ptr<FakeClipboardService> m_clipboard;
    std::unique_ptr<QWidget> m_window;
    Navigator* m_nav = nullptr;
    LogsPage* m_page = nullptr;

    void open()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        auto* l = new QVBoxLayout(m_window.get());
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new Navigator(m_window.get());
        l->addWidget(m_nav);
        m_page = new LogsPage();
        m_nav->setHome(m_page);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private Q_SLOTS:
    void init()
    {
        resetServices(std::nullopt);
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        installAppLog(m_log);
        m_clipboard = fakeClipboard();
    }
    void cleanup()
    {
        m_window.reset();
        m_page = nullptr;
    }

    void emptyLogDisablesBothActions()
    {
        open();
        QVERIFY(!m_page->copyAllButton()->isEnabled());
        QVERIFY(!m_page->clearButton()->isEnabled());
        QVERIFY(m_page->noCrashBanner());
        QVERIFY(m_page->noCrashBanner()->findChild<QLabel*>(QStringLiteral("NoCrashText"))->text()
                == QStringLiteral("No crashes recorded"));
        QVERIFY(m_page->emptyFilterLabel()->isVisible());
    }

    void crashAloneEnablesOnlyClear()
    {
        m_log->recordCrash(QStringLiteral("boom"), QStringLiteral("#0"));
        await(m_log->clearLogs());
        open();
        QVERIFY(m_page->crashCard());
        QVERIFY(!m_page->copyAllButton()->isEnabled());
        QVERIFY(m_page->clearButton()->isEnabled());
    }

    void chipsCountOverTheWholeLog()
    {
        m_log->record(make(QStringLiteral("1"), LogLevel::info, QStringLiteral("ai:dock")));
        m_log->record(make(QStringLiteral("2"), LogLevel::error, QStringLiteral("SSH")));
        m_log->record(make(QStringLiteral("3"), LogLevel::warning, QStringLiteral("SYSTEM")));
        m_log->recordCrash(QStringLiteral("boom"), QString());
        open();
        m_page->setFilter(LogFilter::ssh);
        const QStringList expected{QStringLiteral("All (4)"), QStringLiteral("Errors (2)"),
                                   QStringLiteral("Crashes (1)"), QStringLiteral("AI (1)"), QStringLiteral("SSH (1)")};
        for (int f = 0; f < 5; ++f)
            QCOMPARE(m_page->chips()->chip(static_cast<LogFilter>(f))->text(), expected[f]);
        QCOMPARE(m_page->visibleCards().size(), 1);
        QTest::mouseClick(m_page->chips()->chip(LogFilter::all), Qt::LeftButton);
        QCOMPARE(m_page->filter(), LogFilter::all);
        // Newest first.
        const auto cards = m_page->visibleCards();
        QCOMPARE(cards.size(), 4);
        QCOMPARE(cards.first()->entry().tag, QStringLiteral("CRASH"));
        QCOMPARE(cards.last()->entry().id, QStringLiteral("1"));
    }

    void crashesFilterWithNoneShowsTheEmptyMessage()
    {
        m_log->record(make(QStringLiteral("1"), LogLevel::info, QStringLiteral("SYSTEM")));
        open();
        QVERIFY(!m_page->emptyFilterLabel()->isVisible());
        QTest::mouseClick(m_page->chips()->chip(LogFilter::crashes), Qt::LeftButton);
        QVERIFY(m_page->visibleCards().isEmpty());
        QVERIFY(m_page->emptyFilterLabel()->isVisible());
        QCOMPARE(m_page->emptyFilterLabel()->text(), QStringLiteral("No logs match the selected filter."));
    }

    void detailsToggleOnlyWhereThereAreDetails()
    {
        m_log->record(make(QStringLiteral("plain"), LogLevel::info, QStringLiteral("SYSTEM")));
        m_log->record(
            make(QStringLiteral("rich"), LogLevel::error, QStringLiteral("SSH"), QStringLiteral("line 1\nline 2")));
        open();
        auto cards = m_page->visibleCards();
        LogEntryCard* rich = cards[0];
        LogEntryCard* plain = cards[1];
        QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(200, 40));
        QVERIFY(!m_page->visibleCards()[1]->isExpanded());
        QCOMPARE(rich->toggleText(), QStringLiteral("Show details"));
        QTest::mouseClick(rich, Qt::LeftButton, {}, QPoint(200, 40));
        rich = m_page->visibleCards()[0];
        QVERIFY(rich->isExpanded());
        QCOMPARE(rich->toggleText(), QStringLiteral("Hide details"));
        QCOMPARE(rich->detailsLabel()->text(), QStringLiteral("line 1\nline 2"));
        // A new entry arriving keeps the open card open.
        m_log->info(QStringLiteral("later"), QStringLiteral("SYSTEM"));
        QVERIFY(m_page->visibleCards()[1]->isExpanded());
    }

    void followsTheStoreAtItsCap()
    {
        for (int i = 0; i < 300; ++i)
            m_log->record(make(QString::number(i), LogLevel::info, QStringLiteral("SYSTEM")));
        open();
        LogEntryColumn* column = m_page->entryColumn();
        // Only what is on or near the screen has a card.
        QVERIFY2(column->cardCount() < 60, qPrintable(QString::number(column->cardCount())));
        const QPointer<LogEntryCard> newest = m_page->visibleCards().first();
        QCOMPARE(newest->entry().id, QStringLiteral("299"));
        m_log->record(make(QStringLiteral("new"), LogLevel::error, QStringLiteral("SSH")));
        QCoreApplication::processEvents();
        const auto cards = m_page->visibleCards();
        QCOMPARE(column->entryCount(), 300);
        QCOMPARE(cards.first()->entry().id, QStringLiteral("new"));
        // The cards already made stay; the new one goes above them.
        QVERIFY(newest);
        QCOMPARE(cards[1], newest.data());
        QVERIFY(cards[1]->y() > cards[0]->y() + cards[0]->height());
        QVERIFY(column->cardCount() < 60);
        QCOMPARE(column->entries().last().id, QStringLiteral("1"));
        QCOMPARE(m_page->chips()->chip(LogFilter::errorsAndCrashes)->text(), QStringLiteral("Errors (1)"));
        // Scrolled to the end, the oldest entries have their cards.
        auto* bar = m_page->findChild<QScrollArea*>()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        QCOMPARE(m_page->visibleCards().last()->entry().id, QStringLiteral("1"));
        QVERIFY(m_page->visibleCards().last()->isVisible());
        QVERIFY(column->cardCount() < 60);
    }

    // The column measures closed cards without making them: the height it
    // gives is the card's own, for short, wrapped and multi-line messages.
    void closedHeightIsTheCardsHeight_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("details");
        QTest::addColumn<int>("level");
        QTest::newRow("short") << "started" << false << int(LogLevel::info);
        QTest::newRow("short, details, error font") << "failed" << true << int(LogLevel::error);
        QTest::newRow("wrapped") << QString(60, QLatin1Char('w')).replace(QLatin1Char('w'), QStringLiteral("word "))
                                 << false << int(LogLevel::warning);
        QTest::newRow("lines") << "one\ntwo\nthree" << true << int(LogLevel::crash);
        QTest::newRow("empty") << "" << false << int(LogLevel::info);
    }
    void closedHeightIsTheCardsHeight()
    {
        QFETCH(QString, message);
        QFETCH(bool, details);
        QFETCH(int, level);
        LogEntry e = make(QStringLiteral("h"), LogLevel(level), QStringLiteral("SYSTEM"),
                          details ? std::optional<QString>(QStringLiteral("trace")) : std::nullopt);
        e.message = message;
        LogEntryCard card(e, false, [] {}, [] {});
        for (int width : {300, 480, 900})
            QCOMPARE(LogEntryCard::closedHeight(e, width), card.heightForWidth(width));
    }

    void copyTextsAndSnackBars()
    {
        m_log->record(make(QStringLiteral("7"), LogLevel::warning, QStringLiteral("SSH"), QStringLiteral("why")));
        m_log->recordCrash(QStringLiteral("boom"), QStringLiteral("#0 main"));
        open();
        const LogEntry entry = m_log->entries().first();
        QTest::mouseClick(m_page->visibleCards().last()->copyButton(), Qt::LeftButton);
        QCOMPARE(m_clipboard->lastText, QStringLiteral("[%1] [WARN] [SSH] message 7\nwhy").arg(entry.isoTimestamp()));
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Log entry copied to clipboard"));

        QTest::mouseClick(m_page->crashCard()->copyButton(), Qt::LeftButton);
        const LogEntry crash = *m_log->lastCrash();
        QString when = crash.isoTimestamp();
        when[10] = QLatin1Char(' ');
        QCOMPARE(m_clipboard->lastText,
                 QStringLiteral("CRASH at %1\nTag: CRASH\nMessage: boom\nDetails:\nCrash: boom\nStack trace:\n#0 main")
                     .arg(when));
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Crash report copied to clipboard"));

        QTest::mouseClick(m_page->copyAllButton(), Qt::LeftButton);
        QVERIFY(m_clipboard->lastText.startsWith(QStringLiteral("=== TARVIK TERMINAL - APPLICATION LOGS ===\n")));
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("All logs copied to clipboard"));
    }

    void dismissKeepsTheCrashEntry()
    {
        m_log->recordCrash(QStringLiteral("boom"), QStringLiteral("#0"));
        open();
        QVERIFY(!m_page->crashCard()->isTraceShown());
        QTest::mouseClick(m_page->crashCard()->toggleButton(), Qt::LeftButton);
        QVERIFY(m_page->crashCard()->isTraceShown());
        QCOMPARE(m_page->crashCard()->toggleButton()->text(), QStringLiteral("Hide stack trace"));
        QTest::mouseClick(m_page->crashCard()->dismissButton(), Qt::LeftButton);
        QVERIFY(!m_page->crashCard());
        QVERIFY(m_page->noCrashBanner());
        QCOMPARE(m_page->visibleCards().size(), 1);
    }

    void clearAllConfirmedEmptiesEverything_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void clearAllConfirmedEmptiesEverything()
    {
        QFETCH(bool, confirm);
        m_log->info(QStringLiteral("hello"), QStringLiteral("SYSTEM"));
        m_log->recordCrash(QStringLiteral("boom"), QString());
        open();
        QTest::mouseClick(m_page->clearButton(), Qt::LeftButton);
        QCOMPARE(m_nav->modalCount(), 1);
        auto* dialog = m_nav->topModalContent();
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(), QStringLiteral("Clear All Logs?"));
        QPushButton* target = nullptr;
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == (confirm ? QStringLiteral("Clear All") : QStringLiteral("Cancel")))
                target = b;
        }
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        QTRY_COMPARE(m_nav->modalCount(), 0);
        if (confirm) {
            QTRY_VERIFY(m_page->noCrashBanner());
            QVERIFY(m_page->emptyFilterLabel()->isVisible());
            QCOMPARE(m_nav->snackBarText(), QStringLiteral("All logs cleared"));
            QVERIFY(m_log->entries().isEmpty());
        } else {
            QVERIFY(m_page->crashCard());
            QCOMPARE(m_log->entries().size(), 2);
        }
    }
};

QTEST_MAIN(TestLogsPage)
#include "test_logs_page.moc"

/*
 * Runs one long scenario in a Navigator window, in which later steps use what earlier ones left
 * behind. initTestCase fills the service locator, opens the window and starts sshd; the test then
 * builds a terminal page from those services. The error text of a failed remote command is looked
 * for again in the request to the assistant and in the quoted selection. The canned reply yields
 * the command cards, and the first card's button types into the same session. Resizing and
 * navigation come last, so that the session can be shown to survive them.
 */
#include "unavailable_inference_engine.h"
#include "ai_test_support.h"
#include "app/app_routes.h"
#include "core/async/fire_and_forget.h"
#include "core/database/app_database_factory.h"
#include "core/logging/app_log.h"
#include "core/platform/http_client.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/ai_conversation_controller.h"
#include "features/ai/data/ai_status_controller.h"
#include "features/ai/presentation/ai_dock.h"
#include "features/ai/presentation/ai_page.h"

#include "features/ai/data/model_download_service.h"
#include "features/ai/presentation/command_card.h"
#include "features/connections/data/sqlite_connection_repository.h"
#include "features/connections/data/sqlite_host_key_store.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/host_key_dialog.h"
#include "features/terminal/presentation/terminal_page.h"
#include "features/terminal/presentation/terminal_view.h"
#include "http_test_server.h"
#include "sshd_fixture.h"
#include "test_support.h"
#include <QToolButton>

#include <QApplication>
#include <QDir>
#include <QPushButton>

#include <nlohmann/json.hpp>

using namespace tarvik;
using namespace tarvik::test;

// The whole flow: a live session with the test sshd, the dock asking the test
// HTTP server, a proposed command inserted onto the remote prompt line.
// With TARVIK_SCREENSHOT_DIR set, the screen is saved at each step, in both
// placements and the three themes.
class TestAiDockSsh : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    SshdFixture m_sshd;
    HttpTestServer m_ai;
    // Declared last so that it is destroyed first: the window and its pages go before the servers
    // and the temporary directory they use.
    std::unique_ptr<Navigator> m_nav;

    // Returns before the wait when the variable is unset or empty, so ordinary runs lose no time
    // here.
    void shot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Lets pending layout and paint events run, so the grab shows the state the test has just
        // reached.
        spin(150);
        m_nav->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSKIP returns from initTestCase at once, so nothing below is registered and m_nav stays
        // null.
        if (!SshdFixture::available())
            QSKIP("needs the sshd fixture (tests/scripts/with_sshd.sh)");
        auto platform = resetServices(m_dir.path());
        auto& locator = ServiceLocator::instance();
        auto repo = std::make_shared<SqliteConnectionRepository>(std::make_shared<AppDatabaseFactory>(platform),
                                                                 std::make_shared<FakeCredentialStore>());
        locator.registerSingleton<ConnectionRepository>(repo);
        locator.registerSingleton<HostKeyStore>(
            std::make_shared<SqliteHostKeyStore>(std::make_shared<AppDatabaseFactory>(platform)));
        // The HTTP server is a member and already exists here, so its base address can go into the
        // endpoint. The same config object serves the locator and the status controller.
        AiProviderConfig c;
        c.endpoint = m_ai.base() + QStringLiteral("/v1");
        c.apiKey = QStringLiteral("sk-test");
        c.model = QStringLiteral("test-model");
        auto config = std::make_shared<FixedAiConfig>(c);
        locator.registerSingleton<AiConfigRepository>(config);
        // The check passed in answers true without touching the network.
        locator.registerSingleton<AiStatusController>(
            std::make_shared<AiStatusController>(config, [](QString) -> QCoro::Task<bool> { co_return true; }));
        locator.registerSingleton<AiConversationController>(
            std::make_shared<AiConversationController>(std::make_shared<AiConversationStore>()));
        locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
            std::make_shared<QtHttpClient>(), std::make_shared<UnavailableInferenceEngine>()));
        locator.registerSingleton<ModelDownloadService>(
            std::make_shared<ModelDownloadService>(platform, std::make_shared<QtHttpDownloader>()));
        AppTokens::apply(*qApp);
        m_nav = std::make_unique<Navigator>();
        // Wide enough for the dock to sit beside the terminal; the test narrows the window to 700
        // later to get it below.
        m_nav->resize(1100, 720);
        m_nav->show();
        // An empty page at the bottom of the stack gives the last back() somewhere to land.
        m_nav->setHome(new QWidget());
        QVERIFY(m_sshd.start());
    }

    void askAndInsertOnTheRemotePrompt()
    {
        // nlohmann turns a list of string-first pairs into an object, so the extra brace level
        // around "message" is what makes "choices" an array of one object. The text holds two
        // fenced blocks, one harmless and one with rm -rf, to get one card of each kind.
        nlohmann::json reply = {
            {"choices",
             {{{"message",
                {{"role", "assistant"},
                 {"content",
                  "Count the files here:\n```bash\nls -1 | wc -l\n```\nFor a tree, remove it only if "
                  "you are sure:\n```bash\nrm -rf ./build\n```"}}}}}}};
        m_ai.reply = {200, "application/json", QByteArray::fromStdString(reply.dump())};

        // The assistant goes both into the session services and to the page itself, so both work
        // with the same one.
        TerminalSessionWiring wiring;
        wiring.hostKeys = locate<HostKeyStore>();
        wiring.assistant = terminalAssistant();
        ConnectionProfile p;
        p.name = QStringLiteral("fixture");
        p.host = SshdFixture::env("TARVIK_SSH_HOST");
        p.port = SshdFixture::port();
        p.username = SshdFixture::env("TARVIK_SSH_USER");
        p.password = SshdFixture::env("TARVIK_SSH_PASSWORD");
        auto* page = new TerminalPage(p, terminalSessionServices(wiring), wiring.assistant);
        // Detached, because the test has to go on and answer the host key dialog that comes up
        // while connecting.
        startDetached(m_nav->push(page));
        // The key store lives in a fresh temporary directory and does not know this host, so the
        // first connection must ask.
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->findChild<HostKeyDialog*>(), 15000);
        QTest::mouseClick(m_nav->findChild<HostKeyDialog*>()->trustButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->connectionState(), PtyConnectionState::connected, 15000);
        // Typed at the shell's prompt; on a failure the screen's output shows why.
        QTRY_VERIFY2_WITH_TIMEOUT(page->context().recentOutput().trimmed().endsWith(QLatin1Char('$')),
                                  qPrintable(page->context().recentOutput().right(400)), 15000);
        // Leaves a recognisable error in the output. The wait below has to pass before the dock is
        // asked, or the request could go out without it.
        page->service()->write(QStringLiteral("ls /nonexistent-dir\n"));
        QTRY_VERIFY2_WITH_TIMEOUT(page->context().recentOutput().contains(QStringLiteral("No such file")),
                                  qPrintable(page->context().recentOutput().right(400)), 10000);

        page->toggleAiDock();
        auto* dock = qobject_cast<AiDock*>(page->aiDock());
        QVERIFY(dock);
        shot(QStringLiteral("dock-empty-beside"));
        // Awaited, so the recorded request and the cards can be checked right after it without
        // retries.
        tarvik::test::await(dock->ask(QStringLiteral("How many files are here?")));
        // The question does not contain this text, so it can only have come from the terminal's
        // output.
        QVERIFY(m_ai.requests.last().contains("No such file"));
        const auto cards = dock->findChildren<CommandCard*>();
        // One card for each fenced block, in the order of the reply: ls first, rm -rf second.
        QCOMPARE(cards.size(), 2);
        QVERIFY(!cards[0]->isDangerous());
        QVERIFY(cards[1]->isDangerous());
        shot(QStringLiteral("dock-answer-beside"));

        // The terminal's menu quotes the selection into the dock's question.
        page->terminalView()->selectAll();
        // Detached again: the menu has to stay open while the test looks for its entry.
        startDetached(page->openContextMenu(QPoint(10, 10)));
        QPushButton* askEntry = nullptr;
        QTRY_VERIFY(m_nav->topModalContent());
        for (auto* b : m_nav->topModalContent()->findChildren<QPushButton*>())
            if (b->accessibleName() == QLatin1String("Ask the assistant about the selection"))
                askEntry = b;
        QVERIFY(askEntry && askEntry->isEnabled());
        QTest::mouseClick(askEntry, Qt::LeftButton);
        QTRY_VERIFY(dock->promptText().startsWith(QStringLiteral("> ")));
        QVERIFY(dock->promptText().contains(QStringLiteral("No such file")));
        // Empties the question again, so the quote does not show in the later screenshots.
        dock->setPromptText(QString());

        QTest::mouseClick(cards[0]->findChild<QPushButton*>(QStringLiteral("InsertButton")), Qt::LeftButton);
        // On the remote prompt line, not run.
        TerminalEmulator* e = page->emulator();
        QTRY_VERIFY_WITH_TIMEOUT(
            e->lineText(e->scrollbackSize() + e->cursorRow()).contains(QStringLiteral("ls -1 | wc -l")), 10000);
        // Gives any further output from the shell time to arrive before the check.
        spin(300);
        QVERIFY(!page->context().recentOutput().trimmed().endsWith(QLatin1Char('0')));
        shot(QStringLiteral("inserted-beside"));

        for (auto theme : {AppThemeChoice::crtAmber, AppThemeChoice::crtGreen}) {
            AppColors::activate(theme);
            AppTokens::apply(*qApp);
            // Closed and opened again under the new theme; two toggles leave it open. From here on
            // the dock is fetched through page->aiDock(), not through the earlier pointer.
            page->toggleAiDock();
            page->toggleAiDock();
            shot(QStringLiteral("dock-") + themeChoiceName(theme));
        }
        AppColors::activate(AppThemeChoice::classic);
        AppTokens::apply(*qApp);
        m_nav->resize(700, 760);
        // Beside the terminal the dock can take the page's full height; below it, the two share
        // that height.
        QTRY_VERIFY(page->aiDock() && page->aiDock()->height() < page->height());
        shot(QStringLiteral("dock-below"));

        // The dock's settings action opens the AI screen over the terminal;
        // back returns to the session.
        QVERIFY(page->aiDock());
        auto* settings = page->aiDock()->findChild<QToolButton*>(QStringLiteral("AI settings"));
        QVERIFY(settings);
        QTRY_VERIFY(settings->isVisible());
        settings->click();
        QTRY_VERIFY(qobject_cast<AiPage*>(m_nav->topPage()));
        // Waits for the settings to finish loading, so that back() does not close the screen
        // halfway through.
        QTRY_VERIFY(static_cast<AiPage*>(m_nav->topPage())->isLoaded());
        QVERIFY(m_nav->back());
        // Must be the very same page object, still connected, not a new session.
        QTRY_COMPARE(m_nav->topPage(), page);
        QCOMPARE(page->connectionState(), PtyConnectionState::connected);
        QVERIFY(m_nav->back());
        // Retried because the page may leave the tree only after back() has returned; page must
        // not be used after this.
        QTRY_VERIFY(m_nav->findChild<TerminalPage*>() == nullptr);
    }

    void cleanupTestCase() { m_sshd.stop(); }
};

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestAiDockSsh)
#include "test_ai_dock_ssh.moc"

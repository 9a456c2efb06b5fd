/*
 * Runs a real AiDock inside a Navigator window and compares its widgets, the stored thread, the
 * shared status and the requests that reached a local HTTP server. init() builds fresh services
 * before each test and registers them in the ServiceLocator, while the fixture keeps its own
 * pointers so a test can change the configuration or read results without going through the dock.
 * A test typically sets the server's reply, calls makeDock(), asks a question and then checks both
 * ends. ask() is awaited when only the outcome matters, and started detached when the dock must be
 * examined while the request runs. Effects that come with later event-loop turns are polled with
 * the QTRY macros.
 */
#include "ai_test_support.h"
#include "core/async/fire_and_forget.h"
#include "core/logging/app_log.h"
#include "core/platform/http_client.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/ai_conversation_controller.h"
#include "features/ai/data/ai_status_controller.h"
#include "features/ai/data/gguf_inference_engine.h"
#include "features/ai/presentation/ai_dock.h"
#include "features/ai/presentation/request_preview.h"
#include "features/ai/presentation/ai_status_chip.h"
#include "features/ai/presentation/command_card.h"
#include "features/logs/data/log_store.h"
#include "http_test_server.h"
#include "modal_buttons.h"
#include "core/presentation/selectable_text.h"
#include "test_support.h"

#include <QApplication>
#include <QCoroTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <nlohmann/json.hpp>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// An on-device engine that writes until it is asked to stop.
struct HeldEngine : LocalInferenceEngine {
    // Lets a test tell a generation that noticed the stop from one that was merely left running.
    bool stopSeen = false;
    // The arguments are taken by value because the coroutine suspends: its frame then owns them,
    // whereas references to a caller's temporaries could dangle after the first co_await.
    QCoro::Task<QString> generate(QList<AiChatMessage>, QString, QString, QString,
                                  std::stop_token stop, AnswerSoFar soFar) override
    {
        // A first piece, then nothing more until the stop.
        if (soFar)
            soFar(QStringLiteral("Half an answer"));
        // The sleep gives control back to the event loop between checks. A busy loop would block
        // its thread, and on the test's own thread the stop could then never be requested.
        while (!stop.stop_requested())
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // Must come before the throw, which ends the coroutine.
        stopSeen = true;
        // Ending with this exception, not a normal return, tells a stopped generation from a
        // finished one. It carries the text already passed to soFar, so the partial answer is the
        // same either way.
        throw InferenceStopped(QStringLiteral("Half an answer"));
    }
};
} // namespace

// The dock against a local HTTP server standing in for the AI endpoint.
class TestAiDock : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Its reply can be replaced between questions, and its requests list keeps the raw requests in
    // the order they came.
    std::unique_ptr<HttpTestServer> m_server;
    std::shared_ptr<LogStore> m_log;
    std::shared_ptr<AiStatusController> m_status;
    std::shared_ptr<AiConversationController> m_conversation;
    // The same object is registered as the AiConfigRepository, so writing to its config member
    // changes the settings behind services that already exist.
    std::shared_ptr<FixedAiConfig> m_config;
    // The assistant service made in init() shares this engine, so stopSeen can still be read after
    // the dock has been deleted.
    std::shared_ptr<HeldEngine> m_engine;
    std::unique_ptr<Navigator> m_nav;
    // Filled by the dock's onInsert callback, as m_ran is by onRun. Keeping two lists lets a test
    // prove that a command was inserted without being run.
    QStringList m_inserted;
    QStringList m_ran;

    // Empty means that makeDock() gives the dock no shell hook at all; otherwise the value is what
    // the hook answers.
    std::optional<bool> m_shellReports;
    // Tests search requests for "No targets specified" to learn whether session output was sent.
    // init() does not restore this text, so a value assigned by one test remains for the tests
    // that run after it.
    QString m_output = QStringLiteral("$ make\nmake: *** No targets specified and no makefile found.  Stop.\n");

    // With show true the dock becomes the navigator's home page. With show false it gets no parent
    // here, so the caller has to delete it. The last two flags are the host's own limits.
    AiDock* makeDock(const QString& key = QStringLiteral("me@box:22"), bool show = true, bool sendOutput = true,
                     bool cloudAllowed = true)
    {
        AiDockInputs in;
        in.sendOutput = sendOutput;
        in.cloudAllowed = cloudAllowed;
        // Captures a copy of m_output at this moment, so a test that wants other output has to
        // assign it before calling makeDock(). The exit code is fixed at 2, which hostLimits()
        // looks for by that number.
        in.contextSource = [output = m_output] {
            AiContextPacket p;
            p.recentOutput = output;
            p.lastExitCode = 2;
            p.userAtHost = QStringLiteral("me@box");
            return p;
        };
        in.commands.onInsert = [this](const QString& c) { m_inserted << c; };
        in.commands.onRun = [this](const QString& c) { m_ran << c; };
        in.threadKey = key;
        if (m_shellReports) {
            // Reads the member at each call, so a later change reaches docks that already exist.
            // The optional must keep a value while such a dock can call this, because
            // dereferencing an empty one is undefined.
            in.shellReports = [this] { return *m_shellReports; };
            in.shellSnippet = QStringLiteral("__report() { :; }");
        }
        auto* dock = new AiDock(in);
        if (show) {
            m_nav->setHome(dock);
            dock->show();
        }
        return dock;
    }
    // Finds the first button with exactly this text that is also visible. The null result for no
    // match lets QTRY_VERIFY poll it while a new view is still waiting to be shown.
    static QPushButton* button(QWidget* root, const QString& text)
    {
        for (auto* b : root->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

private Q_SLOTS:
    // Runs once before the first test. The tokens are applied to the application object, which
    // lasts for the whole run, so init() need not repeat this.
    void initTestCase() { AppTokens::apply(*qApp); }

    // Runs before each test, and the order matters: the services are reset before new ones are
    // registered, and the server exists before the configuration that needs its address.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        auto platform = resetServices(m_dir->path());
        m_server = std::make_unique<HttpTestServer>();
        m_log = std::make_shared<LogStore>(platform);
        installAppLog(m_log);
        AiProviderConfig c;
        c.mode = AiMode::cloud;
        // The address comes from the running server, so it cannot be written down as a constant.
        c.endpoint = m_server->base() + QStringLiteral("/v1");
        c.apiKey = QStringLiteral("sk-test");
        c.model = QStringLiteral("test-model");
        auto config = std::make_shared<FixedAiConfig>(c);
        m_config = config;
        m_engine = std::make_shared<HeldEngine>();
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<AiConfigRepository>(config);
        // The injected check answers true for whatever string it is given, so the status does not
        // depend on the network or on a file.
        m_status = std::make_shared<AiStatusController>(config, [](QString) -> QCoro::Task<bool> { co_return true; });
        locator.registerSingleton<AiStatusController>(m_status);
        // Kept in a member so that tests can read threads directly, even when no dock is alive to
        // show them.
        m_conversation = std::make_shared<AiConversationController>(std::make_shared<AiConversationStore>());
        locator.registerSingleton<AiConversationController>(m_conversation);
        locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
            std::make_shared<QtHttpClient>(), m_engine, 1500));
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(420, 700);
        m_nav->show();
        // Qt Test runs the test functions on one object, so clicks recorded by an earlier test
        // would still be here.
        m_inserted.clear();
        m_ran.clear();
        m_shellReports.reset();
    }
    // Runs after each test, failed ones included. The window goes first, while the server that its
    // contents may still be talking to exists.
    void cleanup()
    {
        m_nav.reset();
        m_server.reset();
    }

    // A question goes out with the context; the reply shows as prose and a
    // command card whose Insert and Run reach the terminal.
    void askShowsProseAndCommandCards()
    {
        // The fence splits this reply into three parts: text, a bash block, text. That is why two
        // prose widgets and one command card are expected below.
        m_server->reply = {
            200, "application/json",
            chatReply(QStringLiteral("Create a Makefile first:\n```bash\ntouch Makefile\n```\nThen run make."))};
        AiDock* dock = makeDock();
        QCOMPARE(dock->suggestions().size() > 0, true);
        // The request is later searched for "User: why did make fail?" with a single space after
        // the colon, which holds only if the leading blanks were trimmed.
        dock->setPromptText(QStringLiteral("  why did make fail?  "));
        tarvik::test::await(dock->ask());
        QCOMPARE(m_server->requests.size(), 1);
        // The raw request holds headers and body together, so the authorization header and the
        // prompt text can be searched in the same bytes.
        const QByteArray request = m_server->requests.first();
        QVERIFY(request.contains("Authorization: Bearer sk-test"));
        QVERIFY(request.contains("No targets specified"));
        QVERIFY(request.contains("User: why did make fail?"));
        QVERIFY(!dock->isSending());
        QVERIFY(!m_status->status().busy);
        QVERIFY(dock->promptText().isEmpty());
        const auto prose = dock->findChildren<LongText*>(QStringLiteral("AnswerProse"));
        QCOMPARE(prose.size(), 2);
        QCOMPARE(prose.first()->shownText(), QStringLiteral("Create a Makefile first:"));
        auto cards = dock->findChildren<CommandCard*>();
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.first()->code(), QStringLiteral("touch Makefile"));
        QVERIFY(cards.first()->isRunnable());
        QTest::mouseClick(cards.first()->findChild<QPushButton*>(QStringLiteral("InsertButton")), Qt::LeftButton);
        QCOMPARE(m_inserted, QStringList{QStringLiteral("touch Makefile")});
        // An insert has reached its callback by the time the click returns and is compared at
        // once. A run may arrive on a later turn of the event loop, so it is polled.
        QTest::mouseClick(cards.first()->findChild<QPushButton*>(QStringLiteral("RunButton")), Qt::LeftButton);
        QTRY_COMPARE(m_ran, QStringList{QStringLiteral("touch Makefile")});
        // The follow-ups belong to the last answered exchange (a new view is
        // shown by the layout on the next turn of the event loop).
        QTRY_VERIFY(button(dock, QStringLiteral("How?")));
        QVERIFY(button(dock, QStringLiteral("What next?")));
    }

    // "How?" shows "How?" in the thread and sends the whole follow-up prompt.
    void followUpShowsShortTextSendsFullPrompt()
    {
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("Use ls."))};
        AiDock* dock = makeDock();
        tarvik::test::await(dock->ask(QStringLiteral("list files")));
        // The follow-up is answered with a failure on purpose, so the same call also exercises the
        // error path through the thread, the log, the status and the chip.
        m_server->reply = {401, "application/json", R"({"error":"bad key"})"};
        // Taken before the follow-up is asked, while the last exchange is still "list files";
        // afterwards the last one is the follow-up itself.
        const AiThread thread = m_conversation->threadView(QStringLiteral("me@box:22"));
        tarvik::test::await(dock->askHow(thread.last()));
        const AiThread after = m_conversation->threadView(QStringLiteral("me@box:22"));
        QCOMPARE(after.last()->question, QStringLiteral("How?"));
        QVERIFY(m_server->requests.last().contains("User: "));
        // The thread shows only "How?", so finding the earlier question in the request proves that
        // the longer prompt was sent.
        QVERIFY(m_server->requests.last().contains("list files"));
        // Each turn once: the exchange asked about is in the follow-up's
        // prompt, not in the history beside it as well.
        QCOMPARE(m_server->requests.last().count("Use ls."), 1);
        QVERIFY2(after.last()->error->startsWith(QStringLiteral("AI endpoint replied 401")),
                 qPrintable(*after.last()->error));
        QTRY_VERIFY(!m_log->entries().isEmpty());
        const LogEntry e = m_log->entries().last();
        QCOMPARE(e.tag, QStringLiteral("AI:DOCK"));
        // The log entry names the short text shown to the user, not the full prompt with the
        // earlier exchange in it.
        QCOMPARE(e.details.value_or(QString()), QStringLiteral("Prompt: How?"));
        QVERIFY(m_status->status().isError());
        QCOMPARE(AiStatusChip::labelFor(m_status->status()).first, QStringLiteral("AI \u00b7 ERROR"));
        QVERIFY(dock->findChild<QWidget*>(QStringLiteral("ErrorAnswer")));
    }

    // A reply that comes too late ends as an error stored in the thread, in the same field as a
    // server's refusal but with a different opening, so the two can be told apart.
    void timeoutIsRequestFailed()
    {
        // The 4000 here exceeds the 1500 given to the assistant service in init(), so the request
        // is given up before the reply arrives.
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("late")), 4000};
        AiDock* dock = makeDock();
        tarvik::test::await(dock->ask(QStringLiteral("slow?")));
        const AiThread thread = m_conversation->threadView(QStringLiteral("me@box:22"));
        QVERIFY2(thread.last()->error->startsWith(QStringLiteral("Request failed: ")),
                 qPrintable(*thread.last()->error));
    }

    // Blank questions, and any question while a request runs (from this dock
    // or another), send nothing.
    void oneRequestAtATime()
    {
        // The delay of 300 keeps the first request open long enough for the other two questions to
        // be asked while it runs.
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("done")), 300};
        AiDock* first = makeDock();
        // Uses another thread key and is never shown, so a refusal here cannot come from this
        // dock's own thread; it has to come from state that both docks share.
        AiDock* second = makeDock(QStringLiteral("other@box:22"), false);
        first->setPromptText(QStringLiteral("   \n "));
        tarvik::test::await(first->ask());
        QCOMPARE(m_server->requests.size(), 0);
        // Started detached because awaiting it would finish the request before the competing
        // questions are asked. Waiting for busy then makes sure that it has really begun.
        startDetached(first->ask(QStringLiteral("one")));
        QTRY_VERIFY(m_status->status().busy);
        QVERIFY(first->isSending());
        tarvik::test::await(first->ask(QStringLiteral("two")));
        tarvik::test::await(second->ask(QStringLiteral("three")));
        QTRY_VERIFY(!first->isSending());
        QCOMPARE(m_server->requests.size(), 1);
        // A refused question leaves no trace: it is not added to the thread as pending or failed.
        QVERIFY(m_conversation->threadView(QStringLiteral("other@box:22")).isEmpty());
        // This dock was never handed to the navigator, so it is freed here.
        delete second;
    }

    // Closing the dock while waiting still ends the request: the status is
    // idle again, and the answer belongs to the thread: a dock that shows
    // the thread now (the window was resized across the layout rule, the
    // dock reopened) shows it, and shows the question as waiting meanwhile.
    void theAnswerBelongsToTheThread()
    {
        // The delay leaves time to delete the asking dock and build another one before the answer
        // arrives.
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("done")), 400};
        QPointer<AiDock> dock = makeDock();
        startDetached(dock->ask(QStringLiteral("pending")));
        QTRY_VERIFY(m_status->status().busy);
        // Deletes the dock in the middle of its own ask(). From here on the outcome can be
        // observed only through the status, the conversation controller and a second dock.
        delete dock.data();
        // Has the same thread key but did not ask, so its waiting bubble can come only from the
        // pending exchange in the shared thread.
        AiDock* other = makeDock();
        QTRY_VERIFY(other->findChild<QWidget*>(QStringLiteral("ThinkingBubble")));
        QTRY_VERIFY(!m_status->status().busy);
        QVERIFY(!m_status->status().isError());
        const AiThread thread = m_conversation->threadView(QStringLiteral("me@box:22"));
        // One entry means that the answer completed the pending exchange and did not add a second
        // one.
        QCOMPARE(thread.size(), 1);
        QVERIFY(thread.last()->isAnswered());
        QTRY_VERIFY(!other->findChild<QWidget*>(QStringLiteral("ThinkingBubble")));
        QCOMPARE(other->findChildren<LongText*>(QStringLiteral("AnswerProse")).value(0)->shownText(),
                 QStringLiteral("done"));
    }

    // A 400-character token or a long error body never makes the dock's
    // content wider than the dock: it wraps, and Insert and Run stay in view.
    void longTokensWrapInsideTheDock()
    {
        // An unbroken run of letters offers no word boundary, so wrapping at words alone would not
        // fold it. It is used in the question, the prose and the command, which are laid out by
        // different widgets.
        const QString token(400, QLatin1Char('A'));
        m_server->reply = {200, "application/json",
                           chatReply(token + QStringLiteral("\n```bash\necho ") + token + QStringLiteral("\n```"))};
        AiDock* dock = makeDock();
        dock->resize(360, 700);
        tarvik::test::await(dock->ask(QStringLiteral("x") + token));
        // Lets pending layout work finish so that the widths measured below are settled.
        spin(50);
        auto* content = dock->findChild<QWidget*>(QStringLiteral("AiDockHistoryContent"));
        QTRY_VERIFY(content->width() > 0);
        // The history content is measured, not the dock, because content can grow wider than the
        // dock while the dock's own width stays the same.
        QVERIFY2(content->width() <= dock->width(), qPrintable(QString::number(content->width())));
        for (auto* run : dock->findChildren<QPushButton*>(QStringLiteral("RunButton"))) {
            const QRect inDock(run->mapTo(dock, QPoint(0, 0)), run->size());
            // Checks the horizontal extent only. The button's rectangle becomes a strip one pixel
            // high at y 1, so a button at x 300 with width 40 is tested as (300, 1, 40, 1), and
            // one lying below the dock's visible height does not fail.
            QVERIFY2(dock->rect().contains(QRect(inDock.left(), 0, inDock.width(), 1).translated(0, 1)),
                     qPrintable(QStringLiteral("%1 %2").arg(inDock.left()).arg(inDock.right())));
        }
    }

    // A very long reply shows in part with "Show all", and a new question
    // does not lay the old exchanges out again.
    void longRepliesAreShownInPart()
    {
        const QString big = QString(300000, QLatin1Char('w'));
        m_server->reply = {200, "application/json", chatReply(big)};
        AiDock* dock = makeDock();
        tarvik::test::await(dock->ask(QStringLiteral("flood")));
        auto* prose = dock->findChildren<LongText*>(QStringLiteral("AnswerProse")).value(0);
        QVERIFY(prose);
        QVERIFY(prose->isCollapsed());
        QCOMPARE(prose->shownText().size(), LongText::shownCharacters + 1);
        // The digits are grouped in threes, so 300000 has to appear as 300,000 for the exact text
        // match to succeed.
        QTRY_VERIFY(button(dock, QStringLiteral("Show all (300,000 characters)")));
        // A QPointer becomes null when its widget is destroyed, so it can tell a view that was
        // kept from one that was rebuilt. The raw prose pointer is used again only after this has
        // been checked.
        QPointer<QWidget> firstView = dock->findChild<QWidget*>(QStringLiteral("ExchangeView"));
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("short"))};
        tarvik::test::await(dock->ask(QStringLiteral("again")));
        // The first exchange's view was kept (only its follow-ups went).
        QCOMPARE(dock->findChildren<QWidget*>(QStringLiteral("ExchangeView")).size(), 2);
        QVERIFY(firstView);
        QVERIFY(prose->isCollapsed());
        // Called after the second question to show that the collapsed view still holds the full
        // 300,000 characters.
        prose->showAll();
        QCOMPARE(prose->shownText(), big);
    }

    // After Send the prompt keeps the focus, so a follow-up can be typed.
    void thePromptKeepsTheFocus()
    {
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("ok"))};
        AiDock* dock = makeDock();
        dock->window()->show();
        dock->window()->activateWindow();
        // A widget reports focus only while its window is active, so the focus checks mean nothing
        // before this point.
        QVERIFY(QTest::qWaitForWindowActive(dock->window()));
        auto* prompt = dock->findChild<QPlainTextEdit*>(QStringLiteral("AiPrompt"));
        prompt->setFocus();
        QTRY_VERIFY(prompt->hasFocus());
        QTest::keyClicks(prompt, QStringLiteral("first"));
        // Return sends the question, so the keyboard path is covered here while other tests call
        // ask() directly.
        QTest::keyClick(prompt, Qt::Key_Return);
        QTRY_VERIFY(!m_status->status().busy);
        QVERIFY(prompt->hasFocus());
    }

    // A server's error is shown in its words with the whole body under
    // "Details".
    // A host's own limits: without its output the question goes alone; with
    // the cloud not allowed nothing is sent and the thread says why. The
    // dock says which limit is on.
    void hostLimits()
    {
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("ok"))};
        // The third argument withholds the session output and the fourth still allows the cloud,
        // so the question itself must get through.
        AiDock* dock = makeDock(QStringLiteral("me@box:22"), true, false, true);
        QCOMPARE(dock->findChild<QLabel*>(QStringLiteral("AiDockHostLimits"))->text(),
                 QStringLiteral("Session output is not sent for this host."));
        tarvik::test::await(dock->ask(QStringLiteral("why?")));
        QCOMPARE(m_server->requests.size(), 1);
        QVERIFY(!m_server->requests.first().contains("No targets specified"));
        // The exit code is part of the same context as the output and has to be withheld with it.
        QVERIFY(!m_server->requests.first().contains("Last exit code: 2"));
        QVERIFY(m_server->requests.first().contains("User: why?"));

        // The limits are the other way round here: output may be sent but the cloud may not be
        // used. The new key gives this dock a thread of its own, and the server's count must stay
        // at 1.
        AiDock* closed = makeDock(QStringLiteral("me@other:22"), true, true, false);
        tarvik::test::await(closed->ask(QStringLiteral("why?")));
        QCOMPARE(m_server->requests.size(), 1);
        auto* error = closed->findChild<LongText*>(QStringLiteral("ErrorText"));
        QVERIFY(error);
        QVERIFY(error->shownText().startsWith(QStringLiteral("The cloud endpoint is not allowed for this host.")));
        // A question refused before sending must still leave the status idle, or the next question
        // would be turned away as if a request were running.
        QVERIFY(!m_status->status().busy);
    }

    // The error body is HTML, so the words shown come from its title: the prefix "AI endpoint
    // replied 500: " is followed by "500 Internal Server Error", which is why the number appears
    // twice.
    void errorsShowTheServersWordsAndDetails()
    {
        const QByteArray page = "<html><head><title>500 Internal Server Error</title></head><body>trace</body></html>";
        m_server->reply = {500, "text/html", page};
        AiDock* dock = makeDock();
        tarvik::test::await(dock->ask(QStringLiteral("q")));
        auto* error = dock->findChild<LongText*>(QStringLiteral("ErrorText"));
        QVERIFY(error);
        QCOMPARE(error->shownText(), QStringLiteral("AI endpoint replied 500: 500 Internal Server Error"));
        // The new view is shown by its layout on the next event-loop turn.
        QTRY_VERIFY(button(dock, QStringLiteral("Details")));
        QPushButton* details = button(dock, QStringLiteral("Details"));
        details->click();
        QTRY_VERIFY(dock->findChild<LongText*>(QStringLiteral("ErrorDetails")));
        // Details holds the body exactly as received, tags included, so nothing left out of the
        // short message is lost.
        QCOMPARE(dock->findChild<LongText*>(QStringLiteral("ErrorDetails"))->shownText(), QString::fromUtf8(page));
    }

    // A streamed answer shows as it comes: the part being written as text, a
    // command card once its closing fence has come. Stop ends it; what came
    // stays as the answer, marked as stopped.
    void streamingShowsPartsAndStopKeepsThem()
    {
        HttpTestServer::Reply r;
        r.contentType = "text/event-stream";
        // The cuts fall inside the markup on purpose: the second piece opens the fence, the third
        // closes it and starts new text, and the fourth continues that text.
        r.pieces = {chatDelta(QStringLiteral("Try this:\n")), chatDelta(QStringLiteral("```bash\nls -la\n")),
                    chatDelta(QStringLiteral("```\nand then")), chatDelta(QStringLiteral(" more"))};
        // The pause between pieces gives the polling checks time to see each stage before the next
        // one replaces it.
        r.pieceDelayMs = 250;
        // The connection stays open after the last piece, so the answer can end only through Stop
        // and not because the stream finished.
        r.holdOpen = true;
        m_server->reply = r;
        AiDock* dock = makeDock();
        startDetached(dock->ask(QStringLiteral("list the files")));
        QTRY_VERIFY(dock->findChild<QLabel*>(QStringLiteral("StreamingTail")));
        auto* streaming = dock->findChild<QWidget*>(QStringLiteral("StreamingAnswer"));
        QTRY_COMPARE(dock->findChild<QLabel*>(QStringLiteral("StreamingTail"))->text(), QStringLiteral("Try this:"));
        // The text before the fence is already visible, but the block is still open, so no card
        // may offer a command that could be incomplete.
        QVERIFY(streaming->findChildren<CommandCard*>().isEmpty());
        QTRY_COMPARE(streaming->findChildren<CommandCard*>().size(), 1);
        QCOMPARE(streaming->findChildren<CommandCard*>().first()->code(), QStringLiteral("ls -la"));
        // Once the block has closed, the tail starts again with the text after it: "and then"
        // joined with " more".
        QTRY_COMPARE(dock->findChild<QLabel*>(QStringLiteral("StreamingTail"))->text(), QStringLiteral("and then more"));
        auto* stop = dock->findChild<QToolButton*>(QStringLiteral("AiStop"));
        QVERIFY(stop->isVisible());
        // Stop and Send take each other's place: only Stop shows while a request runs, and Send
        // comes back at the end of the test.
        QVERIFY(!dock->findChild<QToolButton*>(QStringLiteral("AiSend"))->isVisible());
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY(!dock->isSending());
        const AiExchangePtr e = m_conversation->threadView(QStringLiteral("me@box:22")).last();
        QVERIFY(e->reply);
        // The stopped answer is stored as the same kind of segments as a complete one, and the
        // unfinished last sentence is kept as ordinary text.
        QCOMPARE(*e->reply, (QList<AiReplySegment>{AiReplyText{QStringLiteral("Try this:")},
                                                    AiReplyCode{QStringLiteral("ls -la"), QStringLiteral("bash")},
                                                    AiReplyText{QStringLiteral("and then more")}}));
        QVERIFY(e->note && e->note->startsWith(QStringLiteral("Stopped")));
        QTRY_VERIFY(dock->findChild<QLabel*>(QStringLiteral("AnswerNote")));
        QVERIFY(!dock->findChild<QWidget*>(QStringLiteral("StreamingAnswer")));
        QVERIFY(!m_status->status().busy);
        // Stopping is the user's choice, so it must leave the status idle and not in error.
        QVERIFY(!m_status->status().isError());
        QTRY_VERIFY(dock->findChild<QToolButton*>(QStringLiteral("AiSend"))->isVisible());
    }

    // The preview shows what the next question would carry, secrets already
    // taken out and the redactions marked; each answer shows what was sent
    // for it, message for message as the server received it.
    void previewAndWhatWasSent()
    {
        // Assigned before makeDock(), which copies the output into the dock's context source.
        m_output = QStringLiteral("$ cat app.conf\npassword=hunter2hunter2\n");
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("Rotate it."))};
        AiDock* dock = makeDock();
        dock->setPromptText(QStringLiteral("is this safe?"));
        dock->findChild<QPlainTextEdit*>()->setFocus();
        // Remembered so the end of the preview can be checked: closing it must give the focus back
        // to this same widget.
        QPointer<QWidget> before = QApplication::focusWidget();
        QTest::mouseClick(dock->findChild<QToolButton*>(QStringLiteral("AiPreview")), Qt::LeftButton);
        // The modal is tested for null first, and its text box may appear later than the modal
        // itself, so both conditions are polled together.
        QTRY_VERIFY(m_nav->topModalContent() && m_nav->topModalContent()->findChild<QPlainTextEdit*>(QStringLiteral("RequestText")));
        auto* preview = qobject_cast<RequestPreview*>(m_nav->topModalContent());
        QVERIFY(preview);
        QVERIFY(!preview->text().contains(QStringLiteral("hunter2")));
        QVERIFY(preview->text().contains(QStringLiteral("password=[redacted: secret]")));
        QVERIFY(preview->text().contains(QStringLiteral("is this safe?")));
        QVERIFY(preview->text().startsWith(QStringLiteral("TO: The cloud endpoint http://127.0.0.1:")));
        QVERIFY(preview->text().contains(QStringLiteral("\n\n\u2500\u2500 SYSTEM \u2500\u2500\n")));
        // The output holds a single secret, so one marker in the text and a count of 1 must agree.
        QCOMPARE(preview->redactions(), 1);
        // Opening the preview must not send anything; the first request comes only from the ask()
        // below.
        QVERIFY(m_server->requests.isEmpty());
        QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("RequestPreviewClose")), Qt::LeftButton);
        QTRY_COMPARE(m_nav->modalCount(), 0);
        QTRY_COMPARE(QApplication::focusWidget(), before.data());

        tarvik::test::await(dock->ask());
        const AiExchangePtr e = m_conversation->threadView(QStringLiteral("me@box:22")).last();
        QVERIFY(e->sent);
        const QByteArray request = m_server->requests.first();
        // A blank line, the four bytes CR LF CR LF, separates headers from body. If it starts at
        // byte 200, the JSON starts at byte 204, hence the + 4.
        const auto body = nlohmann::json::parse(request.mid(request.indexOf("\r\n\r\n") + 4).toStdString());
        QList<AiChatMessage> received;
        for (const auto& m : body["messages"])
            received << AiChatMessage{QString::fromStdString(m["role"].get<std::string>()),
                                      QString::fromStdString(m["content"].get<std::string>())};
        // Compares role and content in order, so a message that was added, dropped or changed
        // between recording and sending would fail here.
        QCOMPARE(received, e->sent->messages);
        QTRY_VERIFY(dock->findChild<QToolButton*>(QStringLiteral("SentButton")));
        QTest::mouseClick(dock->findChild<QToolButton*>(QStringLiteral("SentButton")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<RequestPreview*>(m_nav->topModalContent()));
        QCOMPARE(qobject_cast<RequestPreview*>(m_nav->topModalContent())->text(), RequestPreview::render(*e->sent));
        // Saves a picture only when the variable names a directory; otherwise the test has no
        // output besides its checks.
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty())
            m_nav->grab().save(dir + QStringLiteral("/ai-dock-sent.png"));
    }

    // While the shell does not report itself, the dock offers the snippet:
    // shown first, inserted (never run) only on Insert; Cancel types nothing.
    void shellSnippetIsOfferedNotTyped()
    {
        // Must be set before makeDock(), which passes the hook and the snippet only when this
        // holds a value.
        m_shellReports = true;
        AiDock* quiet = makeDock();
        QVERIFY(!quiet->findChild<QWidget*>(QStringLiteral("AiDockShellHint")));
        // The first dock reads this member too, so its hint is checked above, before the value
        // changes.
        m_shellReports = false;
        AiDock* dock = makeDock();
        auto* offer = dock->findChild<QPushButton*>(QStringLiteral("ShellSnippetButton"));
        QVERIFY(offer);
        QTest::mouseClick(offer, Qt::LeftButton);
        QTRY_VERIFY(modalButton(*m_nav, QStringLiteral("Cancel")));
        QVERIFY(m_nav->topModalContent()->findChildren<QLabel*>().size() > 0);
        bool shown = false;
        // The label is found by its text and not by an object name, so the snippet may stand in
        // whichever label of the dialog shows it.
        for (auto* l : m_nav->topModalContent()->findChildren<QLabel*>())
            shown = shown || l->text().contains(QStringLiteral("__report() { :; }"));
        QVERIFY(shown);
        QTest::mouseClick(modalButton(*m_nav, QStringLiteral("Cancel")), Qt::LeftButton);
        QTRY_COMPARE(m_nav->modalCount(), 0);
        QVERIFY(m_inserted.isEmpty());
        // The same button is used again, which also shows that cancelling does not withdraw the
        // offer.
        QTest::mouseClick(offer, Qt::LeftButton);
        QTRY_VERIFY(modalButton(*m_nav, QStringLiteral("Insert")));
        QTest::mouseClick(modalButton(*m_nav, QStringLiteral("Insert")), Qt::LeftButton);
        QTRY_COMPARE(m_inserted, QStringList{QStringLiteral("__report() { :; }")});
        QVERIFY(m_ran.isEmpty());
    }

    // On the device, closing the dock stops the generation itself: the engine
    // sees the stop, the status ends without an error and nothing is logged
    // as a failure.
    void closingStopsAnOnDeviceGeneration()
    {
        auto& engine = m_engine;
        m_config->config.mode = AiMode::local;
        // Nothing creates this file. HeldEngine ignores the arguments it is given, so only the
        // configured path matters.
        m_config->config.localModelPath = m_dir->filePath(QStringLiteral("m.gguf"));
        QPointer<AiDock> dock = makeDock();
        startDetached(dock->ask(QStringLiteral("pending")));
        QTRY_VERIFY(m_status->status().busy);
        // Gives the generation time to run, so the next check shows that it does not stop by
        // itself and that the later stop comes from deleting the dock.
        spin(50);
        QVERIFY(!engine->stopSeen);
        delete dock.data();
        // The engine looks for the stop every 10 milliseconds, so it notices shortly after the
        // deletion and not during it.
        QTRY_VERIFY(engine->stopSeen);
        QTRY_VERIFY(!m_status->status().busy);
        QVERIFY(!m_status->status().isError());
        for (const LogEntry& e : m_log->entries())
            QVERIFY2(e.level != LogLevel::error, qPrintable(e.message));
    }

    // The whole on-device path: the dock asks, the real library runs the tiny
    // generated model on its worker, the answer shows as plain text.
    void onDeviceAnswerShowsInTheDock()
    {
        // Both variables are needed to load a real library and model; if either is empty the test
        // is skipped, not failed.
        const QString library = qEnvironmentVariable("TARVIK_LLM_LIBRARY");
        const QString model = qEnvironmentVariable("TARVIK_TINY_MODEL");
        if (library.isEmpty() || model.isEmpty())
            QSKIP("built without the on-device library");
        GgufInferenceEngine::Options o;
        o.libraryFiles = {library};
        // One thread and a fixed seed keep the run repeatable, and the token limit keeps it short.
        o.threads = 1;
        o.seed = 3;
        o.maxNewTokens = 48;
        m_config->config.mode = AiMode::local;
        m_config->config.localModelPath = model;
        // The assistant service from init() holds HeldEngine, so the services are reset and
        // registered again. The other objects are reused, which keeps the fixture's pointers valid
        // for the checks below.
        resetServices(m_dir->path());
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<AiConfigRepository>(m_config);
        locator.registerSingleton<AiStatusController>(m_status);
        locator.registerSingleton<AiConversationController>(m_conversation);
        // Running a model takes longer than the local server's replies, so the limit is far above
        // the 1500 used in init().
        locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
            std::make_shared<QtHttpClient>(), std::make_shared<GgufInferenceEngine>(o), 60000));
        AiDock* dock = makeDock();
        dock->setPromptText(QStringLiteral("what does ls -la show?"));
        tarvik::test::await(dock->ask());
        QVERIFY(!m_status->status().busy);
        QVERIFY2(!m_status->status().isError(), qPrintable(m_status->status().errorMessage.value_or(QString())));
        const AiThread thread = m_conversation->threadView(QStringLiteral("me@box:22"));
        QCOMPARE(thread.size(), 1);
        // Only completion is checked. The wording is left open because a tiny generated model
        // gives no meaningful answer to compare.
        QVERIFY(!thread.last()->isPending());
        for (auto* label : dock->findChildren<QLabel*>(QStringLiteral("AnswerProse")))
            QCOMPARE(label->textFormat(), Qt::PlainText);
        if (const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR"); !dir.isEmpty())
            m_nav->grab().save(dir + QStringLiteral("/ai-dock-on-device.png"));
    }

    // The chip's label for every state, first that applies.
    void chipLabels()
    {
        // The same object gains one state after another without losing the earlier ones, so each
        // check also proves precedence. At the end it is local, loaded and busy with 8 seconds
        // left, yet the error decides the label.
        AiRuntimeStatus s;
        QCOMPARE(AiStatusChip::labelFor(s).first, QStringLiteral("AI \u00b7 CLOUD"));
        s.mode = AiMode::local;
        QCOMPARE(AiStatusChip::labelFor(s).first, QStringLiteral("AI \u00b7 NO MODEL"));
        s.modelLoaded = true;
        QCOMPARE(AiStatusChip::labelFor(s).first, QStringLiteral("AI \u00b7 LOCAL"));
        s.busy = true;
        s.etaSeconds = 8;
        QCOMPARE(AiStatusChip::labelFor(s).first, QStringLiteral("AI \u00b7 ~8s"));
        s.errorMessage = QStringLiteral("x");
        QCOMPARE(AiStatusChip::labelFor(s).first, QStringLiteral("AI \u00b7 ERROR"));
    }

    // Clearing returns to the quick questions; not while sending.
    void clearReturnsToQuickQuestions()
    {
        m_server->reply = {200, "application/json", chatReply(QStringLiteral("hi"))};
        AiDock* dock = makeDock();
        tarvik::test::await(dock->ask(QStringLiteral("hello")));
        QVERIFY(!m_conversation->threadView(QStringLiteral("me@box:22")).isEmpty());
        // Clears the thread in the conversation controller as well as the widgets, so another dock
        // with the same key would not show it either.
        dock->clear();
        QVERIFY(m_conversation->threadView(QStringLiteral("me@box:22")).isEmpty());
        QVERIFY(dock->findChild<QWidget*>(QStringLiteral("AiDockEmpty"))->isVisible());
    }
};

// Creates a QApplication, which the widgets, focus and mouse events here need. The moc file is
// included after the class because a Q_OBJECT class declared in a source file needs its generated
// code in the same translation unit.
QTEST_MAIN(TestAiDock)
#include "test_ai_dock.moc"

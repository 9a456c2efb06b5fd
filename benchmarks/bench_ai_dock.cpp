// A very long reply in the assistant dock: how long the UI thread is held
// while it arrives and is shown, and how late a key press is answered
// meanwhile (the reply's size is the argument, in MB; default 2). The
// endpoint is a small HTTP server in a process of its own (python3), so
// serving the reply costs this process nothing. Run with
// QT_QPA_PLATFORM=offscreen.
#include "../tests/ai_test_support.h"
#include "../tests/test_support.h"
#include "core/async/fire_and_forget.h"
#include "core/platform/http_client.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_conversation_controller.h"
#include "features/ai/data/ai_status_controller.h"
#include "features/ai/presentation/ai_dock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Builds a reply of the requested size, serves it from a child process, asks for it through a real
// dock and prints the timings. Services are registered in the shared locator before the dock is
// built, since the dock itself is handed only a thread key. A timer sends key presses while the
// first question is awaited, and the lateness of its ticks is the measure of how long the thread
// was held. A second question, answered with a few bytes, and a flush of the conversation follow
// on the same thread key.
struct NoEngine : LocalInferenceEngine {
    // Finishes at once with an empty answer. The configuration below is in cloud mode, so the
    // engine only fills the service's constructor argument.
    QCoro::Task<QString> generate(QList<AiChatMessage>, QString, QString, QString, std::stop_token, AnswerSoFar) override
    {
        co_return QString();
    }
};
} // namespace

// Returns 1 if the reply file cannot be written and 0 otherwise; the figures are printed and not
// compared with the goal, so a slow run still exits with 0.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTokens::apply(app);
    // Text that is not a number converts to 0 and is raised to 0.1, so the reply is never empty.
    const double megabytes = argc > 1 ? std::max(0.1, QString::fromLatin1(argv[1]).toDouble()) : 2.0;
    QTemporaryDir dir;
    resetServices(dir.path());
    const QString replyFile = dir.filePath(QStringLiteral("reply.json"));
    // The request path picks the answer: anything under /short/ gets a few fixed bytes, every
    // other POST gets the reply file. The request body is read before answering, and
    // Content-Length tells the client where the answer ends.
    const QString script = QStringLiteral(R"(
import http.server, sys
body = open(sys.argv[1], 'rb').read()
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        if self.path.startswith('/short/'):
            data = b'{"choices":[{"message":{"content":"short"}}]}'
        else:
            data = open(sys.argv[1], 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[2])), H).serve_forever()
)");
    // Gives a port from 18000 to 37999 that differs between runs side by side: process id 45123
    // leaves 5123, so port 23123.
    const int port = 18000 + static_cast<int>(QCoreApplication::applicationPid() % 20000);
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, replyFile, QString::number(port)});
    AiProviderConfig c;
    c.mode = AiMode::cloud;
    c.endpoint = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    c.model = QStringLiteral("m");
    // Kept as the concrete type because the endpoint is changed through this pointer before the
    // second question.
    auto config = std::make_shared<FixedAiConfig>(c);
    auto& locator = ServiceLocator::instance();
    locator.registerSingleton<AiConfigRepository>(config);
    // The check answers true for whatever string it is given, without a network request, so none
    // adds to the timings.
    auto status = std::make_shared<AiStatusController>(config, [](QString) -> QCoro::Task<bool> { co_return true; });
    locator.registerSingleton<AiStatusController>(status);
    auto conversation = std::make_shared<AiConversationController>(std::make_shared<AiConversationStore>());
    locator.registerSingleton<AiConversationController>(conversation);
    locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
        std::make_shared<QtHttpClient>(), std::make_shared<NoEngine>(), 120000));

    // Prose with the odd long word and a command block now and then.
    QString reply;
    // Counted in characters, which equal bytes here because the text is plain ASCII: 2 MB gives
    // 2097152. JSON escaping makes the file somewhat larger.
    const qsizetype target = static_cast<qsizetype>(megabytes * 1024 * 1024);
    // Round 0 adds all three kinds of text. After that a command block comes every 200 rounds and
    // an unbroken run of 300 characters every 50, and that run also ends the paragraph. The last
    // round may overshoot the target a little.
    for (int i = 0; reply.size() < target; ++i) {
        reply += QStringLiteral("Line %1 of a long explanation with words that wrap as prose does. ").arg(i);
        if (i % 200 == 0)
            reply += QStringLiteral("\n```bash\nls -la /var/log/app-%1\n```\n").arg(i);
        if (i % 50 == 0)
            reply += QString(300, QLatin1Char('x')) + QLatin1Char('\n');
    }
    QFile out(replyFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(chatReply(reply)) < 0)
        return 1;
    // Closing flushes what is still buffered, so the server process reads the whole reply when the
    // question arrives.
    out.close();
    // Python needs a moment before it listens. A refused connection fails at once, so the pauses
    // alone allow about 5 seconds; the first connection that succeeds ends the wait.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        if (probe.waitForConnected(100))
            break;
        QThread::msleep(50);
    }

    Navigator nav;
    nav.resize(1280, 800);
    AiDockInputs in;
    in.threadKey = QStringLiteral("me@box:22");
    auto* dock = new AiDock(in);
    nav.setHome(dock);
    nav.show();
    // Handles the events of the first showing now, so that they do not count as part of the
    // answer.
    QCoreApplication::processEvents();

    // A key press every 20 ms into the prompt: how long each waits.
    auto* prompt = dock->findChild<QPlainTextEdit*>(QStringLiteral("AiPrompt"));
    QList<qint64> waits;
    // Not valid until the first tick, which therefore only starts the clock and records no wait.
    QElapsedTimer sinceTick;
    QTimer keys;
    keys.setInterval(20);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        // Only the time beyond the 20 ms interval counts: a gap of 95 ms is a wait of 75, and a
        // tick that comes early counts as 0. Missed ticks are not made up, so a thread held for
        // 500 ms gives one wait of about 480.
        if (sinceTick.isValid())
            waits << std::max<qint64>(0, sinceTick.elapsed() - 20);
        // Restarted before the key is sent, so the time the prompt takes to handle the key falls
        // into the next gap.
        sinceTick.restart();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(prompt, &press);
    });
    QElapsedTimer total;
    total.start();
    keys.start();
    await(dock->ask(QStringLiteral("explain everything")));
    const qint64 answered = total.elapsed();
    // Keys keep coming for a while after the answer, so work left over from showing it is still
    // caught. The answer time was read before this and does not include it.
    spin(300);
    keys.stop();
    const qint64 worst = waits.isEmpty() ? 0 : *std::max_element(waits.begin(), waits.end());
    std::sort(waits.begin(), waits.end());
    // With an even number of waits this takes the upper of the middle two: of four sorted values,
    // the third.
    const qint64 median = waits.isEmpty() ? 0 : waits.at(waits.size() / 2);

    // A second question on the same thread.
    config->config.endpoint = QStringLiteral("http://127.0.0.1:%1/short").arg(port);
    // The server's part is now tiny, so this time mostly shows what the long answer already in the
    // thread costs the next question.
    QElapsedTimer second;
    second.start();
    await(dock->ask(QStringLiteral("and now?")));
    const qint64 secondMs = second.elapsed();
    QElapsedTimer saving;
    saving.start();
    await(conversation->flush());
    std::printf("assistant dock, %.1f MB reply: shown %lld ms after asking; key press delay median %lld ms, "
                "worst %lld ms (goal under 100); next question answered in %lld ms; saves done %lld ms later\n",
                megabytes, static_cast<long long>(answered), static_cast<long long>(median),
                static_cast<long long>(worst), static_cast<long long>(secondMs),
                static_cast<long long>(saving.elapsed()));
    // The script serves forever and would not end by itself.
    server.kill();
    server.waitForFinished(2000);
    return 0;
}

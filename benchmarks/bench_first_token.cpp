// Time to the first visible token of a streamed answer: the assistant dock
// asking a local llama-server, against a bare client (python3, reading the
// same server-sent events off a socket) sending the very same request body,
// interleaved round by round. The dock's figure ends when the first words
// are on the dock's screen; the client's when the first event with text is
// read. Each round asks a question of its own, so neither side is helped by
// the server's prompt cache more than the other. Run under
// tests/scripts/with_llama_server.sh with QT_QPA_PLATFORM=offscreen:
//   with_llama_server.sh SERVER MODEL build/benchmarks/bench_first_token [ROUNDS]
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
#include <QLabel>
#include <QProcess>

#include <algorithm>
#include <cstdio>

using namespace tarvik;
using namespace tarvik::test;

namespace {
struct NoEngine : LocalInferenceEngine {
    QCoro::Task<QString> generate(QList<AiChatMessage>, QString, QString, QString, std::stop_token, AnswerSoFar) override
    {
        co_return QString();
    }
};

const char* const clientScript = R"(
import http.client, sys, time, json
host, port, key, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
body = open(path, 'rb').read()
start = time.monotonic()
c = http.client.HTTPConnection(host, port)
c.request('POST', '/v1/chat/completions', body, {'Content-Type': 'application/json', 'Authorization': 'Bearer ' + key})
r = c.getresponse()
first = None
for line in r:
    if line.startswith(b'data: ') and first is None:
        try:
            d = json.loads(line[6:])
            if d['choices'][0]['delta'].get('content'):
                first = time.monotonic() - start
        except Exception:
            pass
print('%.3f %.3f' % ((first or 0) * 1000, (time.monotonic() - start) * 1000))
)";

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTokens::apply(app);
    const int rounds = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 10;
    const QUrl base(qEnvironmentVariable("TARVIK_LLAMA_SERVER_URL"));
    if (!base.isValid() || base.port() <= 0) {
        std::fprintf(stderr, "run under tests/scripts/with_llama_server.sh\n");
        return 2;
    }
    QTemporaryDir dir;
    resetServices(dir.path());
    AiProviderConfig c;
    c.mode = AiMode::local;
    c.localEndpoint = base.toString();
    c.apiKey = qEnvironmentVariable("TARVIK_LLAMA_SERVER_KEY");
    c.model = qEnvironmentVariable("TARVIK_LLAMA_SERVER_MODEL");
    auto config = std::make_shared<FixedAiConfig>(c);
    auto& locator = ServiceLocator::instance();
    locator.registerSingleton<AiConfigRepository>(config);
    auto status = std::make_shared<AiStatusController>(config, [](QString) -> QCoro::Task<bool> { co_return true; });
    locator.registerSingleton<AiStatusController>(status);
    auto conversation = std::make_shared<AiConversationController>(std::make_shared<AiConversationStore>());
    locator.registerSingleton<AiConversationController>(conversation);
    locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
        std::make_shared<QtHttpClient>(), std::make_shared<NoEngine>(), 120000));
    const AiContextPacket packet{QStringLiteral("/srv"), 1, QStringLiteral("$ make\nmake: *** No rule.  Stop.\n"),
                                 QStringLiteral("me@box")};

    Navigator nav;
    nav.resize(1280, 800);
    QList<double> dockFirst, dockTotal, clientFirst, clientTotal;
    for (int round = 0; round < rounds; ++round) {
        // The client: the same body the dock sends for this question.
        const QString clientQuestion = QStringLiteral("why did make stop? (client %1)").arg(round);
        const QString bodyFile = dir.filePath(QStringLiteral("body.json"));
        writeAll(bodyFile, AiAssistantService::requestBody(c, packet, clientQuestion, {}, true));
        QProcess client;
        client.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(clientScript), base.host(),
                      QString::number(base.port()), c.apiKey, bodyFile});
        client.waitForFinished(120000);
        const QStringList figures = QString::fromLatin1(client.readAllStandardOutput()).split(QLatin1Char(' '));
        clientFirst << figures.value(0).toDouble();
        clientTotal << figures.value(1).toDouble();

        // The dock: from the question to the first words on screen.
        AiDockInputs in;
        in.threadKey = QStringLiteral("bench:%1").arg(round);
        in.contextSource = [packet] { return packet; };
        auto* dock = new AiDock(in);
        nav.setHome(dock);
        nav.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        startDetached([](AiDock* dock, QString q, bool* done) -> QCoro::Task<> {
            co_await dock->ask(q);
            *done = true;
        }(dock, QStringLiteral("why did make stop? (dock %1)").arg(round), &done));
        double first = 0;
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (first == 0) {
                auto* tail = dock->findChild<QLabel*>(QStringLiteral("StreamingTail"));
                if ((tail && !tail->text().isEmpty()) || dock->findChild<QWidget*>(QStringLiteral("AnswerProse"))) {
                    // Painted, not only set: the frame that shows it.
                    nav.repaint();
                    first = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                }
            }
        }
        if (first == 0)
            first = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        dockFirst << first;
        dockTotal << static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    std::printf("first visible token, llama-server, %d rounds (medians): dock %.1f ms, bare client %.1f ms "
                "(%.2fx); whole answer: dock %.0f ms, client %.0f ms\n",
                rounds, median(dockFirst), median(clientFirst), median(dockFirst) / std::max(0.001, median(clientFirst)),
                median(dockTotal), median(clientTotal));
    return 0;
}

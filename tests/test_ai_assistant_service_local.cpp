// The assistant service in local mode against real peers: llama-server
// (started by tests/scripts/with_llama_server.sh with the tiny model) for a
// local endpoint, and the on-device engine with the real library for none.

#include "core/logging/app_log.h"
#include "core/platform/http_client.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/gguf_inference_engine.h"
#include "features/logs/data/log_store.h"
#include "test_support.h"

#include <QTimer>

using namespace tarvik;
using namespace tarvik::test;

namespace {
QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

bool printableAscii(const QString& text)
{
    for (const QChar c : text)
        if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && (c.unicode() < 0x20 || c.unicode() > 0x7e))
            return false;
    return true;
}
} // namespace

class TestAiAssistantServiceLocal : public QObject {
    Q_OBJECT
    std::shared_ptr<LogStore> m_log;
    std::unique_ptr<AiAssistantService> m_service;

    AiProviderConfig server(const QString& base) const
    {
        AiProviderConfig c;
        c.mode = AiMode::local;
        c.localEndpoint = base;
        c.localModelPath = env("TARVIK_TINY_MODEL");
        c.apiKey = env("TARVIK_LLAMA_SERVER_KEY");
        c.model = env("TARVIK_LLAMA_SERVER_MODEL");
        return c;
    }
    AiContextPacket packet() const
    {
        return AiContextPacket{QStringLiteral("/srv"), 1, QStringLiteral("ls: cannot access 'x'\n"),
                               QStringLiteral("me@box")};
    }
    QString askError(const AiProviderConfig& c)
    {
        try {
            await(m_service->ask(c, packet(), QStringLiteral("why?")));
        } catch (const AiAssistantException& e) {
            return e.message();
        }
        return QStringLiteral("no error");
    }

private slots:
    void init()
    {
        resetServices(std::nullopt);
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        installAppLog(m_log);
        GgufInferenceEngine::Options o;
        o.threads = 1;
        o.seed = 7;
        o.libraryFiles = {env("TARVIK_LLM_LIBRARY")};
        m_service = std::make_unique<AiAssistantService>(std::make_shared<QtHttpClient>(),
                                                         std::make_shared<GgufInferenceEngine>(o), 60000);
    }

    void localServerAnswers_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("bare base") << "";
        QTest::newRow("base ending in /v1/") << "/v1/";
    }
    void localServerAnswers()
    {
        QFETCH(QString, suffix);
        const QString base = env("TARVIK_LLAMA_SERVER_URL");
        QVERIFY2(!base.isEmpty(), "run through with_llama_server.sh");
        const QList<AiChatMessage> history{{QStringLiteral("user"), QStringLiteral("ls")},
                                           {QStringLiteral("assistant"), QStringLiteral("try ls -la")}};
        const QString reply = await(m_service->ask(server(base + suffix), packet(), QStringLiteral("why?"), history));
        QVERIFY(!reply.isEmpty());
        QVERIFY2(printableAscii(reply), qPrintable(reply));
    }

    // llama-server streams the answer: each answer so far extends the one
    // before and the last is the answer (how many pieces come depends on
    // how the loopback coalesces them). Stop right after asking ends the
    // request as stopped, and the next question is answered. The same for
    // the on-device model. (Stop in the middle of a stream, with what came
    // kept, is checked against the scripted server and library, where the
    // middle can be waited for.)
    void answersStreamAndStop_data()
    {
        QTest::addColumn<bool>("onDevice");
        QTest::newRow("llama-server") << false;
        QTest::newRow("on-device") << true;
    }
    void answersStreamAndStop()
    {
        QFETCH(bool, onDevice);
        AiProviderConfig c = server(env("TARVIK_LLAMA_SERVER_URL"));
        if (onDevice) {
            c = AiProviderConfig{};
            c.mode = AiMode::local;
            c.localModelPath = env("TARVIK_TINY_MODEL");
        }
        QStringList seen;
        const QString reply = await(m_service->ask(c, packet(), QStringLiteral("why?"), {}, {},
                                                   [&seen](const QString& t) { seen << t; }));
        QVERIFY(!reply.isEmpty());
        QVERIFY(!seen.isEmpty());
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].startsWith(seen[i - 1]));
        QVERIFY2(reply.startsWith(seen.first().trimmed()), qPrintable(reply));

        std::stop_source stop;
        QTimer::singleShot(0, [&stop] { stop.request_stop(); });
        bool stopped = false;
        try {
            await(m_service->ask(c, packet(), QStringLiteral("why?"), {}, stop.get_token(), {}));
        } catch (const InferenceStopped&) {
            stopped = true;
        }
        QVERIFY(stopped);
        QVERIFY(!await(m_service->ask(c, packet(), QStringLiteral("and now?"))).isEmpty());
    }

    void localServerRefusesAWrongKey()
    {
        AiProviderConfig c = server(env("TARVIK_LLAMA_SERVER_URL"));
        c.apiKey = QStringLiteral("wrong-key");
        const QString error = askError(c);
        QVERIFY2(error.startsWith(QStringLiteral("AI endpoint replied 401: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("Invalid API Key")), qPrintable(error));
        // The key the server expects never reaches the log.
        for (const LogEntry& e : m_log->entries())
            QVERIFY(!e.details.value_or(QString()).contains(env("TARVIK_LLAMA_SERVER_KEY")));
    }

    void onDeviceModelAnswersWithoutAnEndpoint()
    {
        AiProviderConfig c;
        c.mode = AiMode::local;
        c.localModelPath = QStringLiteral("  ") + env("TARVIK_TINY_MODEL") + QStringLiteral(" ");
        // The real system prompt and context packet are far longer than the
        // context of 1024 tokens of this byte-level model: the engine keeps
        // the beginning and the end.
        AiContextPacket p = packet();
        p.recentOutput = QString(5000, QLatin1Char('y'));
        const QString reply = await(m_service->ask(c, p, QStringLiteral("why?")));
        QVERIFY(!reply.isEmpty());
    }

    void onDeviceFailureIsWrapped()
    {
        AiProviderConfig c;
        c.mode = AiMode::local;
        c.localModelPath = QStringLiteral("/etc/passwd");
        QCOMPARE(askError(c), QStringLiteral("On-device model failed. Is the GGUF file present and valid? "
                                             "(Invalid model path: /etc/passwd)"));
    }
};

QTEST_GUILESS_MAIN(TestAiAssistantServiceLocal)
#include "test_ai_assistant_service_local.moc"

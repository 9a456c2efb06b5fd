/*
 * Drives the AI status controller through requests with a fake clock, and checks its time
 * estimates, countdown, error state and model label. make() builds a fresh controller on a fixed
 * config, a model check that knows one path, and a clock the tests move by hand. Durations come
 * from the clock reading between beginRequest() and completeRequest(), while the countdown moves
 * with tick(). Tests can therefore cover minutes of waiting without real delay.
 */
#include "core/util/clock.h"
#include "features/ai/data/ai_status_controller.h"
#include "test_support.h"

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Answers load() with the config it was given, so no preferences are read. The base class still
// wants a credential store, and a fake one satisfies it.
class StoredConfig : public AiConfigRepository {
public:
    explicit StoredConfig(AiProviderConfig c) : AiConfigRepository(std::make_shared<FakeCredentialStore>()), config(c)
    {}
    QCoro::Task<AiProviderConfig> load() override
    {
        AiProviderConfig c = config;
        co_return c;
    }
    AiProviderConfig config;
};
} // namespace

class TestAiStatusController : public QObject {
    Q_OBJECT
    std::shared_ptr<FakeClock> m_clock;
    // Shared with the controller, which reads the mode and the model path from it in init().
    std::shared_ptr<StoredConfig> m_config;
    std::unique_ptr<AiStatusController> m_status;
    // Counts changed signals, so a test can show that a call did not notify.
    int m_notes = 0;
    // Records the paths the controller asked about, so a test can also show that no check was
    // made.
    QStringList m_checked;

    // Each test starts here; measured durations live in the controller, so a new one begins
    // without history.
    void make(AiProviderConfig c = {})
    {
        m_clock = std::make_shared<FakeClock>(1'000'000'000);
        m_config = std::make_shared<StoredConfig>(c);
        m_checked.clear();
        m_status = std::make_unique<AiStatusController>(
            m_config,
            [this](QString name) -> QCoro::Task<bool> {
                // The name is taken by value, so the coroutine owns its copy for as long as it
                // runs. One path is reported as present, which makes the comparison sensitive to
                // stray blanks.
                m_checked << name;
                co_return name == QLatin1String("/m/good.gguf");
            },
            m_clock);
        // Reset just before connecting, so the count covers signals sent after construction.
        m_notes = 0;
        connect(m_status.get(), &AiStatusController::changed, this, [this] { ++m_notes; });
    }
    // Runs a whole request that lasts the given time by the fake clock; the 8 s guess stays the
    // same, so the measurements are what varies.
    void request(qint64 ms)
    {
        m_status->beginRequest(std::chrono::milliseconds(8000));
        m_clock->advanceMs(ms);
        m_status->completeRequest();
    }

private Q_SLOTS:
    void estimates()
    {
        make();
        // With nothing measured, the guess itself is returned in whole seconds.
        QCOMPARE(m_status->estimateSeconds(std::chrono::milliseconds(8000)), 8);
        QCOMPARE(m_status->estimateSeconds(std::chrono::milliseconds(30000)), 30);
        // The estimate is held between 1 and 300 seconds: a guess of 0 gives 1, and twenty
        // minutes, 1200 s, give 300.
        QCOMPARE(m_status->estimateSeconds(std::chrono::milliseconds(0)), 1);
        QCOMPARE(m_status->estimateSeconds(std::chrono::milliseconds(20 * 60 * 1000)), 300);
        request(2000);
        request(4000);
        // Fewer than three measured: blended with the guess.
        QCOMPARE(m_status->estimateSeconds(std::chrono::milliseconds(8000)), 5);
        request(6000);
        // Three measured: they alone decide (average 4 s).
        QCOMPARE(m_status->estimateSeconds(std::chrono::milliseconds(8000)), 4);
        // Makes six measurements in total. Five are kept, so the oldest, 2000, drops out of the
        // list below.
        for (int i = 0; i < 3; ++i)
            request(10000);
        QCOMPARE(m_status->durations(), (QList<qint64>{4000, 6000, 10000, 10000, 10000}));
        // Ending within the same millisecond records nothing.
        m_status->beginRequest(std::chrono::milliseconds(8000));
        m_status->completeRequest();
        QCOMPARE(m_status->durations().size(), 5);
    }

    // A fast backend is estimated from its own answers: 0.2 s replies give
    // "~1s", whatever a slow backend measured before.
    void estimatesArePerBackend()
    {
        make();
        // Three runs per backend, so that measurements alone decide and the 30 s guess plays no
        // part.
        for (int i = 0; i < 3; ++i) {
            m_status->beginRequest(std::chrono::milliseconds(30000), QStringLiteral("device"));
            m_clock->advanceMs(50000);
            m_status->completeRequest();
        }
        for (int i = 0; i < 3; ++i) {
            m_status->beginRequest(std::chrono::milliseconds(30000), QStringLiteral("server"));
            m_clock->advanceMs(200);
            m_status->completeRequest();
        }
        // A new request has to be running for queueText() to show an estimate. The average of 0.2
        // s is raised to the minimum of one second.
        m_status->beginRequest(std::chrono::milliseconds(30000), QStringLiteral("server"));
        QCOMPARE(m_status->status().queueText(), QStringLiteral("~1s"));
        m_status->completeRequest();
        // The server's short runs came later but leave the device history at 50 s.
        m_status->beginRequest(std::chrono::milliseconds(30000), QStringLiteral("device"));
        QCOMPARE(m_status->status().queueText(), QStringLiteral("~50s"));
        m_status->cancelRequest();
    }

    void countdownAndErrors()
    {
        make();
        m_status->beginRequest(std::chrono::milliseconds(8000));
        QCOMPARE(m_status->status().etaSeconds, 8);
        QVERIFY(m_status->status().busy);
        QCOMPARE(m_status->status().queueText(), QStringLiteral("~8s"));
        QCOMPARE(m_status->status().stateLabel(), QStringLiteral("busy"));
        // Ten ticks against an estimate of eight: the remaining time stops at 0 and does not go
        // negative. The fake clock has not moved, so the "waiting 10s" below is counted from the
        // ticks.
        for (int i = 0; i < 10; ++i)
            m_status->tick();
        QCOMPARE(m_status->status().etaSeconds, 0);
        // Past the estimate it says how long it has waited, not "~0s".
        QCOMPARE(m_status->status().queueText(), QStringLiteral("waiting 10s"));
        m_clock->advanceMs(3000);
        // A failure ends the request, so the queue position and text are cleared while the error
        // state remains.
        m_status->failRequest(QStringLiteral("Request failed: boom"));
        QCOMPARE(m_status->status().stateLabel(), QStringLiteral("error"));
        QVERIFY(m_status->status().isError());
        QCOMPARE(m_status->status().queuePosition, 0);
        QCOMPARE(m_status->status().queueText(), QString());
        // A late completion after the failure must not send a changed signal.
        const int before = m_notes;
        m_status->completeRequest(); // nothing running
        QCOMPARE(m_notes, before);
        m_status->beginRequest(std::chrono::milliseconds(8000));
        // Starting the next request clears the earlier error.
        QVERIFY(!m_status->status().isError());
    }

    void initReadsModeAndModel_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::newRow("cloud ignores the path") << int(AiMode::cloud) << "/m/good.gguf"
                                                << "idle";
        // The fake check knows the path without blanks, so "loaded" shows that the path is trimmed
        // before it is asked about.
        QTest::newRow("local present") << int(AiMode::local) << " /m/good.gguf "
                                       << "loaded";
        QTest::newRow("local missing") << int(AiMode::local) << "/m/other.gguf"
                                       << "unloaded";
        // With neither a path nor a server there is nothing to look up, and the model counts as
        // unloaded.
        QTest::newRow("local empty path") << int(AiMode::local) << ""
                                          << "unloaded";
        // Here "server" is a marker and not a path: the test turns it into an empty model path
        // plus a local endpoint, which counts as loaded without a file.
        QTest::newRow("a server of its own") << int(AiMode::local) << "server"
                                             << "loaded";
    }
    void initReadsModeAndModel()
    {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QString, label);
        AiProviderConfig c;
        c.mode = static_cast<AiMode>(mode);
        c.localModelPath = path == QLatin1String("server") ? QString() : path;
        c.localEndpoint = path == QLatin1String("server") ? QStringLiteral("http://127.0.0.1:8080") : QString();
        make(c);
        // Started before init() on purpose, to show that init() drops a running request along with
        // its start time.
        m_status->beginRequest(std::chrono::milliseconds(8000));
        await(m_status->init());
        QCOMPARE(m_status->status().stateLabel(), label);
        QVERIFY(!m_status->status().busy);
        // A request that was running when init came is not recorded.
        m_clock->advanceMs(500);
        // The clock has moved 500 ms, so if the request were still being tracked, a duration would
        // show up in the list.
        m_status->completeRequest();
        QVERIFY(m_status->durations().isEmpty());
        // Cloud mode and an empty path must be settled without asking the file check.
        if (mode == int(AiMode::cloud) || c.localModelPath.isEmpty())
            QVERIFY(m_checked.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAiStatusController)
#include "test_ai_status_controller.moc"

/*
 * Drives the AI settings page through its widgets and compares three things: what is on screen,
 * what the snack bar says and what the repository has stored. Before each test init() rebuilds the
 * services, with one local server for assistant requests and another for model downloads. A test
 * usually seeds settings with store(), opens the page with openPage(), finds widgets by object
 * name and reads the result back with stored(). Many checks rest on the gap between screen and
 * storage: choosing a model or typing a key changes the page, and Save is what writes it.
 */
#include "unavailable_inference_engine.h"
#include "ai_test_support.h"
#include "download_test_server.h"
#include "http_test_server.h"
#include "gguf_test_file.h"
#include "test_support.h"

#include "core/logging/app_log.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/model_download_service.h"
#include "features/ai/domain/local_inference_engine.h"
#include "features/ai/presentation/ai_page.h"
#include "features/logs/data/log_store.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace tarvik;
using namespace tarvik::test;

namespace {

// Sends every catalog download to the local test server instead.
class LocalDownloader : public HttpDownloader {
public:
    // The base must not end in a slash, as the path appended to it in get() begins with one.
    explicit LocalDownloader(QString base) : m_base(std::move(base)) {}
    std::unique_ptr<HttpBodyStream> get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers) override
    {
        return m_inner.get(QUrl(m_base + url.path()), std::move(headers));
    }

private:
    QString m_base;
    QtHttpDownloader m_inner;
};

// Loads like the ordinary repository, but each save fails, so the page's error path can be tested.
class FailingSaveRepository : public AiConfigRepository {
public:
    FailingSaveRepository() : AiConfigRepository(std::make_shared<FakeCredentialStore>()) {}
    QCoro::Task<> save(AiProviderConfig) override
    {
        throw AppError(QStringLiteral("disk is read-only"));
        // Not reached, but it makes the function a coroutine. The exception is then kept in the
        // task and thrown where the task is awaited; without this line it would leave straight
        // from the call.
        co_return;
    }
};

// A well-formed GGUF file of about `size` bytes.
QByteArray ggufBytes(qint64 size)
{
    return ggufFile(size);
}

} // namespace

class TestAiPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpTestServer> m_ai;
    std::unique_ptr<DownloadTestServer> m_files;
    // The object that is also registered in the locator, so store() and stored() work on the same
    // settings as the page.
    std::shared_ptr<AiConfigRepository> m_repository;
    std::shared_ptr<FakeCredentialStore> m_secrets;
    std::shared_ptr<ModelDownloadService> m_downloads;
    std::shared_ptr<LogStore> m_log;
    std::unique_ptr<Navigator> m_nav;

    QString models() const { return m_dir->filePath(QStringLiteral("models")); }
    // The index is a position in the model catalog, the same order the tests use for the page's
    // cards. A partial download lies beside this path with ".part" added.
    QString modelPath(int i) const { return models() + QLatin1Char('/') + ggufModelCatalog().at(i).fileName; }

    // Loading is asynchronous, so this runs the event loop until the page is ready, for about 5
    // seconds at most (500 turns of 10 ms). After that it warns and still returns the page,
    // leaving the failure to the test's own checks.
    AiPage* openPage()
    {
        auto* page = new AiPage();
        m_nav->setHome(page);
        for (int i = 0; i < 500 && !page->isLoaded(); ++i)
            spin(10);
        if (!page->isLoaded())
            qWarning("the AI page did not load");
        return page;
    }

    // Gives null when no child has that name and type; most callers use the result directly, so a
    // renamed widget shows up as a crash.
    template<typename T = QWidget>
    static T* child(QWidget* root, const QString& name)
    {
        return root->findChild<T*>(name);
    }

    // Insists on a visible button, so a test cannot press what the user could not see. QVERIFY2
    // returns from this helper only: the failure is recorded, but the calling test goes on.
    static void click(QWidget* root, const QString& name)
    {
        auto* b = root->findChild<QPushButton*>(name);
        QVERIFY2(b && b->isVisible(), qPrintable(name));
        b->click();
    }

    void store(const AiProviderConfig& c) { await(m_repository->save(c)); }
    // Reads from the repository, not from the page, so it shows what a save has really written.
    AiProviderConfig stored() { return await(m_repository->load()); }

private Q_SLOTS:
    void initTestCase() { AppTokens::apply(*qApp); }

    // Runs before each test function and also before each row of cardStates, so no files, settings
    // or log entries carry over.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        auto platform = resetServices(m_dir->path());
        m_log = std::make_shared<LogStore>(platform);
        installAppLog(m_log);
        m_ai = std::make_unique<HttpTestServer>();
        m_files = std::make_unique<DownloadTestServer>();
        auto& locator = ServiceLocator::instance();
        // The repository is chosen by the name of the running test. Renaming that test, or the key
        // ring one below, means changing the string here too, or it silently gets the ordinary
        // setup.
        if (QByteArray(QTest::currentTestFunction()) == "failedSaveIsShownAndKeepsWhatWasTyped")
            m_repository = std::make_shared<FailingSaveRepository>();
        else {
            m_secrets = std::make_shared<FakeCredentialStore>();
            // True for one test only; the others get a store that says it keeps its secrets.
            m_secrets->memoryOnly = QByteArray(QTest::currentTestFunction()) == "withoutAKeyRingTheKeyIsNotKept";
            m_repository = std::make_shared<AiConfigRepository>(m_secrets);
        }
        locator.registerSingleton<AiConfigRepository>(m_repository);
        // The file server has to exist by now, since its port goes into the base address.
        m_downloads = std::make_shared<ModelDownloadService>(
            platform, std::make_shared<LocalDownloader>(QStringLiteral("http://127.0.0.1:%1").arg(m_files->port())));
        locator.registerSingleton<ModelDownloadService>(m_downloads);
        locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
            std::make_shared<QtHttpClient>(), std::make_shared<UnavailableInferenceEngine>(), 3000));
        m_nav = std::make_unique<Navigator>();
        m_nav->resize(900, 1400);
        // Widgets count as visible only once their window is shown, and click() and many checks
        // depend on that.
        m_nav->show();
    }

    // The page goes first, while the services and servers it may be talking to still exist. The
    // theme is put back because screenshots() ends on another one.
    void cleanup()
    {
        m_nav.reset();
        m_downloads.reset();
        m_files.reset();
        m_ai.reset();
        AppColors::activate(AppThemeChoice::classic);
        AppTokens::apply(*qApp);
    }

    void firstVisitShowsTheDefaultModelAndSavesIt()
    {
        // The model is not set here, so the name expected below comes from the default and reaches
        // the repository through Save.
        AiProviderConfig c;
        c.endpoint = QStringLiteral("https://api.example.com/v1");
        c.apiKey = QStringLiteral("sk-secret");
        store(c);
        AiPage* page = openPage();
        QCOMPARE(page->mode(), AiMode::cloud);
        QCOMPARE(child<QLineEdit>(page, "ModelInput")->text(), QStringLiteral("gpt-4o-mini"));
        auto* key = child<QLineEdit>(page, "ApiKeyInput");
        QCOMPARE(key->text(), QStringLiteral("sk-secret"));
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        QVERIFY(child(page, "EndpointInput")->isVisible());
        QVERIFY(!child(page, "LocalModelPathInput")->isVisible());
        QCOMPARE(child<QLabel>(page, "ModeBannerHeading")->text(), QStringLiteral("CLOUD AI \u2014 DEFAULT"));
        click(page, "SaveAiSettings");
        // Saving runs asynchronously; once the message is there the stored values can be compared
        // without retrying.
        QTRY_COMPARE(m_nav->snackBarText(), QStringLiteral("AI settings saved"));
        QCOMPARE(child<QLabel>(page, "ApiKeyHelper")->text(), AiPage::keptKeyText);
        QCOMPARE(stored().model, QStringLiteral("gpt-4o-mini"));
        QCOMPARE(stored().apiKey, QStringLiteral("sk-secret"));
    }

    // With no key ring the key lives until the app closes: the page and the
    // save say so, instead of "Stored locally on this device only."
    void withoutAKeyRingTheKeyIsNotKept()
    {
        // init() has marked the secret store as memory-only for this test.
        AiProviderConfig c;
        c.endpoint = QStringLiteral("https://api.example.com/v1");
        c.apiKey = QStringLiteral("sk-secret");
        store(c);
        AiPage* page = openPage();
        QTRY_COMPARE(child<QLabel>(page, "ApiKeyHelper")->text(), AiPage::notKeptKeyText);
        click(page, "SaveAiSettings");
        QTRY_COMPARE(m_nav->snackBarText(),
                     QStringLiteral("AI settings saved. The API key will not be kept: there is no system key ring, so "
                                    "it is forgotten when the app closes."));
    }

    // A model the user already has is used where it is, after the same
    // check a download passes; a damaged file is refused and said.
    void aGgufFileOfTheUsersOwn()
    {
        AiPage* page = openPage();
        click(page, "SegmentLocal");
        QVERIFY(child(page, "UseGgufFileButton")->isVisible());
        // Outside the models directory, so the checks below also show that the file's own path is
        // kept.
        const QString good = m_dir->filePath(QStringLiteral("elsewhere/my-model.gguf"));
        QDir().mkpath(QFileInfo(good).path());
        writeAll(good, ggufFile(1200 * 1024));
        const QString cut = m_dir->filePath(QStringLiteral("elsewhere/cut.gguf"));
        // Cut to 1100 KiB, which is 1126400 bytes and still above the 1048576 at which a model
        // file counts. The refusal is therefore due to the missing end, not to the size.
        writeAll(cut, ggufFile(1200 * 1024).left(1100 * 1024));
        await(page->useModelFile(cut));
        // The message speaks of a download because a file of the user's own goes through the same
        // check.
        QVERIFY2(m_nav->snackBarText().startsWith(QStringLiteral("Cannot use cut.gguf: The download ended early")),
                 qPrintable(m_nav->snackBarText()));
        // A refused file must not end up in the path field.
        QCOMPARE(child<QLineEdit>(page, "LocalModelPathInput")->text(), QString());
        await(page->useModelFile(good));
        QCOMPARE(child<QLineEdit>(page, "LocalModelPathInput")->text(), good);
        click(page, "SaveAiSettings");
        QTRY_COMPARE(stored().localModelPath, good);
        QCOMPARE(stored().mode, AiMode::local);
    }

    // The local-server mode needs no model of ours: the server has its own.
    void aLocalServerNeedsNoModelFile()
    {
        AiPage* page = openPage();
        click(page, "SegmentLocal");
        auto* server = child<QLineEdit>(page, "LocalServerInput");
        // A server address is enough for local mode to be saved; with neither a server nor a
        // model, invalidSettingsAreNotStored gets a refusal.
        server->setText(QStringLiteral("http://127.0.0.1:8080"));
        click(page, "SaveAiSettings");
        QTRY_COMPARE(stored().localEndpoint, QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(stored().mode, AiMode::local);
        QCOMPARE(stored().localModelPath, QString());
    }

    void invalidSettingsAreNotStored()
    {
        AiPage* page = openPage();
        click(page, "SegmentLocal");
        QCOMPARE(child<QLabel>(page, "ModeBannerHeading")->text(), QStringLiteral("ON-DEVICE AI \u2014 OPTIONAL"));
        QVERIFY(child(page, "LocalModelPathInput")->isVisible());
        QVERIFY(!child(page, "EndpointInput")->isVisible());
        click(page, "SaveAiSettings");
        // Compared without a retry: the settings are refused during the click itself, before any
        // save starts.
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("No local model file selected. Download a GGUF model first."));
        // Cloud is the mode read back when nothing has been saved, so the switch made on screen
        // has not leaked into storage.
        QCOMPARE(stored().mode, AiMode::cloud);
        QVERIFY(stored().localModelPath.isEmpty());
    }

    void leavingWithoutSaveStoresNothing()
    {
        AiProviderConfig c;
        c.endpoint = QStringLiteral("https://api.example.com/v1");
        store(c);
        AiPage* page = openPage();
        click(page, "SegmentLocal");
        child<QLineEdit>(page, "LocalServerInput")->setText(QStringLiteral("http://127.0.0.1:9"));
        // Replaces the page with unsaved changes on it; page must not be used after this.
        m_nav->setHome(new QWidget());
        QCOMPARE(stored().mode, AiMode::cloud);
        QVERIFY(stored().localEndpoint.isEmpty());
    }

    void failedSaveIsShownAndKeepsWhatWasTyped()
    {
        AiPage* page = openPage();
        // Typed into the fields rather than seeded with store(), which would throw with this
        // repository.
        child<QLineEdit>(page, "EndpointInput")->setText(QStringLiteral("https://api.example.com/v1"));
        child<QLineEdit>(page, "ApiKeyInput")->setText(QStringLiteral("sk-typed"));
        click(page, "SaveAiSettings");
        QTRY_COMPARE(m_nav->snackBarText(), QStringLiteral("Could not save the AI settings: disk is read-only"));
        // The typed key must survive the error, so the user can try again without entering it once
        // more.
        QCOMPARE(child<QLineEdit>(page, "ApiKeyInput")->text(), QStringLiteral("sk-typed"));
        QCOMPARE(page->onScreenConfig().endpoint, QStringLiteral("https://api.example.com/v1"));
    }

    // Each row gives the files on disk and the buttons and text the card must then show. The limit
    // for a finished model is 1048576 bytes: exactly that offers Use Model and Delete, while one
    // byte less is treated as nothing on disk.
    void cardStates_data()
    {
        QTest::addColumn<qint64>("partBytes");
        QTest::addColumn<qint64>("modelBytes");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing on disk") << qint64(0) << qint64(0) << false << QStringList{"Download"} << "";
        // The card counts a MB as 1048576 bytes, so 10 * 1048576 reads as 10.0; with a million
        // bytes to the MB it would be 10.5.
        QTest::newRow("10 MiB partial") << qint64(10 * 1048576) << qint64(0) << false
                                        << QStringList{"Discard", "Resume"} << "Partial download saved: 10.0 MB";
        QTest::newRow("downloaded") << qint64(0) << qint64(1048576) << false << QStringList{"Use Model", "Delete"}
                                    << "";
        QTest::newRow("downloaded and active") << qint64(0) << qint64(1048576) << true << QStringList{"Delete"} << "";
        QTest::newRow("too small to count") << qint64(0) << qint64(1048575) << false << QStringList{"Download"} << "";
    }

    void cardStates()
    {
        QFETCH(qint64, partBytes);
        QFETCH(qint64, modelBytes);
        QFETCH(bool, active);
        QFETCH(QStringList, actions);
        QFETCH(QString, line);
        QDir().mkpath(models());
        // Plain filler is enough here, as the card reports the size of a partial file without
        // looking for a model in it.
        if (partBytes > 0)
            writeAll(modelPath(0) + QStringLiteral(".part"), QByteArray(partBytes, 'x'));
        if (modelBytes > 0)
            writeAll(modelPath(0), ggufBytes(modelBytes));
        AiProviderConfig c;
        // With local mode stored, the page opens on its local section, so the cards are visible
        // without a click on the segment.
        c.mode = AiMode::local;
        // Containing the file name is enough to mark the model active.
        if (active)
            c.localModelPath = QStringLiteral("/elsewhere/") + ggufModelCatalog().first().fileName + ".old";
        store(c);
        AiPage* page = openPage();
        ModelCard* card = page->cards().first();
        QCOMPARE(card->visibleActions(), actions);
        QCOMPARE(card->stateLine(), line);
        QCOMPARE(child(card, "ActivePill")->isVisible(), active);
        // The other cards are untouched.
        QCOMPARE(page->cards().at(1)->visibleActions(), QStringList{"Download"});
    }

    // Download, pause, resume and completion through the card's buttons.
    void downloadFlowThroughTheCard()
    {
        // 1100 KiB is 1126400 bytes, or 1.07 MB, which the card rounds to the 1.1 expected below.
        // In chunks of 32 KiB that makes 35 pieces, and at 20 ms each the download lasts about 0.7
        // seconds: long enough to be seen running and paused.
        m_files->file = ggufBytes(1100 * 1024);
        m_files->behaviour.chunkBytes = 32 * 1024;
        m_files->behaviour.chunkDelayMs = 20;
        AiPage* page = openPage();
        click(page, "SegmentLocal");
        ModelCard* card = page->cards().at(1);
        // Searched under the card and not the page, because the cards share their button names.
        click(card, "Download");
        QTRY_VERIFY(card->stateLine().startsWith(QStringLiteral("Downloading... ")));
        QTRY_VERIFY(card->stateLine().contains(QStringLiteral(" / 1.1 MB)")));
        QCOMPARE(card->visibleActions(), (QStringList{"Pause", "Cancel"}));
        click(card, "Pause");
        // Pausing takes effect within the click, so no retry is needed.
        QVERIFY(card->stateLine().startsWith(QStringLiteral("Paused (")));
        QVERIFY(card->stateLine().endsWith(QStringLiteral(" MB saved)")));
        QCOMPARE(card->visibleActions(), (QStringList{"Resume", "Cancel"}));
        // Clears the chunk delay, so the rest arrives at full speed.
        m_files->behaviour = {};
        // The object name differs from the caption, which is plain "Resume".
        click(card, "ResumePaused");
        QTRY_COMPARE(m_nav->snackBarText(),
                     QStringLiteral("Successfully downloaded and verified ") + ggufModelCatalog().at(1).name);
        // A byte range in the later request shows that the download went on from the kept part
        // instead of starting again.
        QCOMPARE(m_files->rangeOf(1).left(6), QByteArray("bytes="));
        // Comparing the whole content shows that the two pieces were joined without a gap or a
        // repeated stretch.
        QCOMPARE(readAll(modelPath(1)), m_files->file);
        // A finished download also selects the model, which is why the card no longer offers Use
        // Model.
        QCOMPARE(child<QLineEdit>(page, "LocalModelPathInput")->text(), modelPath(1));
        QCOMPARE(card->visibleActions(), QStringList{"Delete"});
        QVERIFY(child(card, "ActivePill")->isVisible());
        // Selected on screen only: stored by Save.
        QVERIFY(stored().localModelPath.isEmpty());
        click(page, "SaveAiSettings");
        QTRY_COMPARE(stored().localModelPath, modelPath(1));
        QCOMPARE(stored().mode, AiMode::local);
    }

    void failedDownloadOffersTheKeptPart()
    {
        m_files->file = ggufBytes(400 * 1024);
        // The server stops at 200 KiB of 400. The kept 204800 bytes are 0.195 MB, shown as 0.2
        // below.
        m_files->behaviour.cutAt = 200 * 1024;
        m_files->behaviour.chunkBytes = 32 * 1024;
        m_files->behaviour.chunkDelayMs = 10;
        AiPage* page = openPage();
        click(page, "SegmentLocal");
        ModelCard* card = page->cards().first();
        click(card, "Download");
        QTRY_VERIFY(m_nav->snackBarText().startsWith(QStringLiteral("Download failed: ")));
        QTRY_COMPARE(card->visibleActions(), (QStringList{"Discard", "Resume"}));
        QCOMPARE(card->stateLine(), QStringLiteral("Partial download saved: 0.2 MB"));
        click(card, "Discard");
        // The card changes at once, while the file may take a little longer to go, hence the retry
        // on the next check.
        QCOMPARE(card->visibleActions(), QStringList{"Download"});
        QTRY_VERIFY(!QFile::exists(modelPath(0) + QStringLiteral(".part")));
    }

    void useAndDeleteModels()
    {
        QDir().mkpath(models());
        // Exactly the smallest size that counts as a downloaded model.
        writeAll(modelPath(0), ggufBytes(1048576));
        writeAll(modelPath(2), ggufBytes(1048576));
        AiProviderConfig c;
        c.mode = AiMode::local;
        store(c);
        AiPage* page = openPage();
        ModelCard* first = page->cards().at(0);
        ModelCard* third = page->cards().at(2);
        click(first, "UseModel");
        // Selects on screen only; this test does not save, and the stored path stays empty
        // throughout.
        QTRY_COMPARE(child<QLineEdit>(page, "LocalModelPathInput")->text(), modelPath(0));
        QCOMPARE(first->visibleActions(), QStringList{"Delete"});
        // Deleting another model leaves the selection.
        click(third, "Delete");
        // The message is waited for first, so the plain checks after it find the file already
        // gone.
        QTRY_COMPARE(m_nav->snackBarText(), QStringLiteral("Deleted ") + ggufModelCatalog().at(2).name);
        QVERIFY(!QFile::exists(modelPath(2)));
        QCOMPARE(child<QLineEdit>(page, "LocalModelPathInput")->text(), modelPath(0));
        QCOMPARE(third->visibleActions(), QStringList{"Download"});
        // Deleting the active one empties it.
        click(first, "Delete");
        QTRY_VERIFY(child<QLineEdit>(page, "LocalModelPathInput")->text().isEmpty());
        QVERIFY(page->onScreenConfig().localModelPath.isEmpty());
        // Checked without a retry, so the file has to be deleted before the path field is emptied.
        QVERIFY(!QFile::exists(modelPath(0)));
    }

    void testCardUsesTheFieldsOnScreen()
    {
        // The markup in the answer shows that text from a model is displayed and copied as it is,
        // not rendered.
        m_ai->reply = {200, "application/json", chatReply(QStringLiteral("OK <b>not markup</b>"))};
        // Keeps the request in flight long enough to see the button disabled and to press Enter
        // meanwhile.
        m_ai->reply.delayMs = 200;
        AiPage* page = openPage();
        child<QLineEdit>(page, "EndpointInput")->setText(m_ai->base() + QStringLiteral("/v1"));
        child<QLineEdit>(page, "ApiKeyInput")->setText(QStringLiteral("sk-unsaved"));
        // An empty model field falls back to the default name, which the request is checked for
        // below.
        child<QLineEdit>(page, "ModelInput")->clear();
        auto* prompt = child<QLineEdit>(page, "TestPrompt");
        QCOMPARE(prompt->text(), QStringLiteral("What command should I run next?"));
        // A blank prompt sends nothing.
        prompt->setText(QStringLiteral("   "));
        click(page, "RunTest");
        // Gives a wrongly sent request time to reach the server before the list is checked.
        spin(50);
        QVERIFY(m_ai->requests.isEmpty());
        prompt->setText(QStringLiteral("Reply with OK"));
        click(page, "RunTest");
        auto* run = child<QPushButton>(page, "RunTest");
        QCOMPARE(run->text(), QStringLiteral("Testing\u2026"));
        QVERIFY(!run->isEnabled());
        // Enter while running is ignored.
        QTest::keyClick(prompt, Qt::Key_Return);
        QTRY_VERIFY(page->testCard()->reply().has_value());
        // A single request: neither the blank prompt nor the Enter during the run has sent one.
        QCOMPARE(m_ai->requests.size(), 1);
        const QByteArray request = m_ai->requests.first();
        // The key comes from the field, though it was not saved; the last check of this test
        // confirms that storage still has none.
        QVERIFY(request.contains("Authorization: Bearer sk-unsaved"));
        QVERIFY(request.contains("\"model\":\"gpt-4o-mini\""));
        QVERIFY(request.contains("Reply with OK"));
        auto* answer = child<QLabel>(page, "TestAnswerText");
        QCOMPARE(answer->text(), QStringLiteral("OK <b>not markup</b>"));
        QCOMPARE(answer->textFormat(), Qt::PlainText);
        QCOMPARE(run->text(), QStringLiteral("Run test"));
        click(page, "CopyReply");
        QCOMPARE(fakeClipboard()->text(), QStringLiteral("OK <b>not markup</b>"));
        QCOMPARE(m_nav->snackBarText(), QStringLiteral("Copied to clipboard"));
        QVERIFY(stored().apiKey.isEmpty());
    }

    void testCardShowsErrors()
    {
        AiPage* page = openPage();
        // Cloud mode with no endpoint: the service's own words.
        click(page, "RunTest");
        QTRY_VERIFY(page->testCard()->error().has_value());
        QVERIFY(child(page, "TestError")->isVisible());
        QVERIFY(!page->testCard()->reply());
        // The failed run must also be the latest entry in the app log, with the prompt in its
        // details.
        const LogEntry entry = m_log->entries().last();
        QCOMPARE(entry.tag, QStringLiteral("AI:TEST"));
        QCOMPARE(entry.details, std::optional<QString>(QStringLiteral("Prompt: What command should I run next?")));
        // Nothing listening: a transport failure.
        child<QLineEdit>(page, "EndpointInput")->setText(QStringLiteral("http://127.0.0.1:1/v1"));
        click(page, "RunTest");
        // The first run has already left an error, so an error alone would not show that this run
        // is over; isRunning() has to be false as well.
        QTRY_VERIFY(page->testCard()->error() && !page->testCard()->isRunning());
        QVERIFY2(!page->testCard()->error()->isEmpty(), "error text");
    }

    void screenshots()
    {
        const QString dir = qEnvironmentVariable("TARVIK_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TARVIK_SCREENSHOT_DIR not set");
        // Prepares a different state for each of the first three cards: active, partly downloaded
        // and, once started below, downloading.
        QDir().mkpath(models());
        writeAll(modelPath(0), ggufBytes(1048576));
        writeAll(modelPath(1) + QStringLiteral(".part"), QByteArray(10 * 1048576, 'x'));
        // 4 MiB in 16 KiB chunks is 256 pieces, and at 50 ms each the download takes about 12.8
        // seconds, so it is still running when the last theme is saved.
        m_files->file = ggufBytes(4 * 1048576);
        m_files->behaviour.chunkBytes = 16 * 1024;
        m_files->behaviour.chunkDelayMs = 50;
        AiProviderConfig c;
        c.mode = AiMode::local;
        c.localModelPath = modelPath(0);
        store(c);
        for (const auto& [choice, name] :
             {std::pair{AppThemeChoice::classic, "classic"}, std::pair{AppThemeChoice::crtAmber, "amber"},
              std::pair{AppThemeChoice::crtGreen, "green"}}) {
            AppColors::activate(choice);
            AppTokens::apply(*qApp);
            // A new page for each theme. It opens in local mode, because the switch to cloud
            // further down is not saved.
            AiPage* page = openPage();
            // Started once, in the first round. The download belongs to the service, so it goes on
            // when the page is replaced.
            if (choice == AppThemeChoice::classic) {
                click(page->cards().at(2), "Download");
                spin(1500);
            }
            spin(300);
            m_nav->grab().save(dir + QStringLiteral("/ai-page-local-%1.png").arg(QLatin1String(name)));
            click(page, "SegmentCloud");
            spin(100);
            m_nav->grab().save(dir + QStringLiteral("/ai-page-cloud-%1.png").arg(QLatin1String(name)));
        }
        // The download is still going at this point and would otherwise run on into the teardown.
        m_downloads->cancelDownload(ggufModelCatalog().at(2).fileName);
    }
};

QTEST_MAIN(TestAiPage)
#include "test_ai_page.moc"

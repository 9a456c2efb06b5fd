/*
 * Runs a ModelDownloadService against a local DownloadTestServer and checks what ends up on disk,
 * in the progress events and in the log. A typical test sets the server's file and behaviour, may
 * plant a .part file, runs a download and then compares hashes, statuses and the requests the
 * server received. init() makes a new server, service and log store before each test and empties
 * the models directory, because the temporary directory is shared by the whole class. A download
 * is either awaited to its end with download(), or left in flight by startRunning() while the test
 * pauses, cancels or deletes it and turns the event loop with spinUntil().
 */
#include "download_test_server.h"
#include "gguf_test_file.h"
#include "test_support.h"

#include "core/logging/app_log.h"
#include "features/ai/data/model_download_service.h"
#include "features/logs/data/log_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace tarvik;
using namespace tarvik::test;

// The test tables carry this type by its meta-type in addColumn and QFETCH. The macro specialises
// a Qt template, so it has to stay outside every namespace.
Q_DECLARE_METATYPE(tarvik::test::DownloadTestServer::Behaviour)

namespace {

// Used for the request and for both paths on disk. The log expectations spell the name out, so a
// change here must be made there too.
const QString name = QStringLiteral("tiny.gguf");

// A well-formed GGUF file of about `size` bytes (reproducible noise as its
// tensor data).
QByteArray modelBytes(qint64 size)
{
    return ggufFile(size);
}

// Gives 64 lower-case hex digits. The test of a matching SHA-256 relies on that case when it
// passes the upper-case form.
QByteArray sha(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Without a default label the compiler can warn when a status is added; until it is listed here
// such a status gives an empty string.
QString statusName(DownloadStatus s)
{
    switch (s) {
    case DownloadStatus::downloading: return QStringLiteral("downloading");
    case DownloadStatus::paused: return QStringLiteral("paused");
    case DownloadStatus::verifying: return QStringLiteral("verifying");
    case DownloadStatus::completed: return QStringLiteral("completed");
    case DownloadStatus::error: return QStringLiteral("error");
    case DownloadStatus::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace

// Qt Test runs all tests on one instance, so a field keeps its value from test to test unless
// init() resets it.
class TestModelDownloadService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Also installed as the application log in init(), which is how the tests can read what the
    // service logged.
    std::shared_ptr<LogStore> m_log;
    std::unique_ptr<DownloadTestServer> m_server;
    std::unique_ptr<ModelDownloadService> m_service;
    // Holds the events in the order they were emitted, since init() or the last clear(). Tests
    // that download twice clear it in between, so that first() and at(1) belong to the second run.
    QList<DownloadProgress> m_events;

    // Repeats the service's own layout instead of asking for it; partialBytesAndPaths() checks
    // that the two agree.
    QString models() const { return m_dir.filePath(QStringLiteral("models")); }
    QString modelPath() const { return models() + QLatin1Char('/') + name; }
    QString partPath() const { return modelPath() + QStringLiteral(".part"); }

    // The statuses seen, without repeats of one status in a row.
    QStringList statusTrail() const
    {
        // The number of downloading events depends on how the network splits the body, so runs are
        // folded: downloading, downloading, verifying, completed gives three entries. A status
        // that comes back after another one is listed again.
        QStringList trail;
        for (const DownloadProgress& e : m_events)
            if (trail.isEmpty() || trail.last() != statusName(e.status))
                trail << statusName(e.status);
        return trail;
    }

    // Returns when the attempt is over, also when it failed: an error is not thrown but arrives as
    // the last event, so callers must look at m_events.
    void download() { await(m_service->startDownload(name, m_server->url())); }

    // Runs the event loop until `done` holds (at most 10 s).
    template<typename F>
    bool spinUntil(F done)
    {
        // 2000 rounds of 5 ms make the 10 s. The condition is tested before each round, so one
        // that already holds costs no wait, and once more at the end, so it must be free of side
        // effects.
        for (int i = 0; i < 2000 && !done(); ++i)
            spin(5);
        return done();
    }

    // Starts a download and leaves it running; `finished` turns true at its end.
    void startRunning(bool& finished)
    {
        // Cleared before the coroutine starts, because a download that ends at once may set it
        // before this method returns.
        finished = false;
        // The lambda captures nothing and takes all it needs as parameters: these are kept in the
        // coroutine frame, while captures would die with the temporary lambda at the end of the
        // statement. The flag is still a reference, so the caller's bool must live until the
        // download ends. QCoro runs the body at once up to its first suspension, and dropping the
        // returned task does not stop it.
        [](ModelDownloadService* service, QString url, bool& finished) -> QCoro::Task<> {
            co_await service->startDownload(name, url);
            finished = true;
        }(m_service.get(), m_server->url(), finished);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // m_dir outlives the single test, so a model or part left by the previous test would
        // otherwise turn a fresh download into a resume.
        QDir(models()).removeRecursively();
        // Comes before the locate() calls below, so that the log store and the service are built
        // on the services set up for this directory.
        resetServices(m_dir.path());
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        installAppLog(m_log);
        m_server = std::make_unique<DownloadTestServer>();
        m_service = std::make_unique<ModelDownloadService>(locate<AbstractPlatformService>(),
                                                           std::make_shared<QtHttpDownloader>());
        m_events.clear();
        // Connected before a test can start a download, so the first event, which tells how many
        // bytes were on disk, is not missed.
        connect(m_service.get(), &ModelDownloadService::progress, this,
                [this](const DownloadProgress& e) { m_events << e; });
    }

    void cleanup()
    {
        // The service goes first, so the server is still there while the service and its transfers
        // are taken down.
        m_service.reset();
        m_server.reset();
    }

    void freshDownloadIsByteIdenticalAndLogged()
    {
        // This is 1572871 bytes: over the 1048576 that isModelDownloaded() asks for, and with 7
        // bytes beyond a round size, so a lost tail would show in the hash.
        m_server->file = modelBytes(1536 * 1024 + 7);
        download();
        // With no part on disk there is nothing to resume, so the request must carry no range.
        QVERIFY(m_server->rangeOf(0).isEmpty());
        QCOMPARE(statusTrail(), QStringList({"downloading", "verifying", "completed"}));
        QCOMPARE(m_events.first().receivedBytes, 0);
        const DownloadProgress last = m_events.last();
        QCOMPARE(last.progress, 1.0);
        QCOMPARE(last.receivedBytes, m_server->file.size());
        QCOMPARE(last.totalBytes, m_server->file.size());
        QCOMPARE(m_service->latestProgress(name), last);
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(await(m_service->isModelDownloaded(name)));
        QCOMPARE(m_log->entries().last().message,
                 QStringLiteral("Downloaded and verified model tiny.gguf (%1 bytes)").arg(m_server->file.size()));
        QCOMPARE(m_log->entries().last().tag, QStringLiteral("AI:MODEL"));
        // Every downloading event's fraction matches its counts.
        for (const DownloadProgress& e : m_events)
            if (e.status == DownloadStatus::downloading && e.totalBytes > 0 && e.receivedBytes > 0)
                QCOMPARE(e.progress, double(e.receivedBytes) / double(e.totalBytes));
    }

    // `requests` is the number of HTTP requests expected, and `appended` tells whether the 1000
    // bytes on disk are kept or downloaded again. Each row copies `b`, so it can be changed and
    // reset between rows.
    void resumesFromThePartialFile_data()
    {
        QTest::addColumn<DownloadTestServer::Behaviour>("behaviour");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("appended");
        DownloadTestServer::Behaviour b;
        QTest::newRow("206 with Content-Range") << b << 1 << true;
        b.omitContentRange = true;
        QTest::newRow("206 without Content-Range") << b << 1 << true;
        b = {};
        b.honourRange = false;
        QTest::newRow("200 ignoring the range restarts from zero") << b << 1 << false;
        b = {};
        // The reply says it starts at 0 while 1000 was asked for. It can't be appended, so the
        // service asks a second time without a range, which makes two requests.
        b.partStartsAt = 0;
        QTest::newRow("206 starting elsewhere restarts without a range") << b << 2 << false;
    }

    void resumesFromThePartialFile()
    {
        QFETCH(DownloadTestServer::Behaviour, behaviour);
        QFETCH(int, requests);
        QFETCH(bool, appended);
        m_server->file = modelBytes(1200 * 1024);
        m_server->behaviour = behaviour;
        QDir().mkpath(models());
        // The part has to be a true beginning of the file, or the final hash could not match after
        // an append.
        writeAll(partPath(), m_server->file.left(1000));
        download();
        QCOMPARE(m_server->requests.size(), requests);
        // Offsets count from zero, so with bytes 0 to 999 on disk the first missing one is 1000.
        QCOMPARE(m_server->rangeOf(0), QByteArray("bytes=1000-"));
        if (requests == 2)
            QVERIFY(m_server->rangeOf(1).isEmpty());
        // The first event reports what was on disk in all four rows, even where the server's reply
        // later forces a restart from zero.
        QCOMPARE(m_events.first().receivedBytes, 1000);
        QCOMPARE(statusTrail(), QStringList({"downloading", "verifying", "completed"}));
        QCOMPARE(m_events.last().totalBytes, m_server->file.size());
        // Appending a body that starts at zero would leave the file 1000
        // bytes too long: the hash shows it.
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
        // For a file of 1228800 bytes an append needs 1227800 body bytes and a restart all
        // 1228800. With two requests the first reply may have sent some bytes as well, so the sum
        // is not checked.
        if (requests == 1)
            QCOMPARE(m_server->bodyBytesSent, m_server->file.size() - (appended ? 1000 : 0));
    }

    void resumedTotalsFollowTheRule()
    {
        // 206 + "/5000" gives 5000; 206 without it and a length of 4000 gives
        // 4000 + the 1000 on disk.
        m_server->file = modelBytes(5000);
        QDir().mkpath(models());
        writeAll(partPath(), m_server->file.left(1000));
        download();
        // Event 0 only tells what was on disk; event 1 is the first one that counts body bytes, so
        // the total is read there.
        QCOMPARE(m_events.at(1).totalBytes, 5000);
        // The first run left a finished model. The directory is emptied and the same 1000-byte
        // part planted again, so both runs start alike.
        QDir(models()).removeRecursively();
        QDir().mkpath(models());
        writeAll(partPath(), m_server->file.left(1000));
        m_events.clear();
        m_server->behaviour.omitContentRange = true;
        download();
        QCOMPARE(m_events.at(1).totalBytes, 5000);
        QCOMPARE(m_events.at(1).receivedBytes, 5000);
    }

    // The part is already as long as the file, so the request asks for bytes from 20000 on while
    // the last one is 19999, and the server has nothing to send. The service must then decide from
    // the part alone, and the trail goes from downloading straight to the outcome.
    void rangeNotSatisfiable()
    {
        // A complete, valid partial file completes without a body byte.
        m_server->file = modelBytes(20000);
        QDir().mkpath(models());
        writeAll(partPath(), m_server->file);
        download();
        QCOMPARE(m_server->bodyBytesSent, 0);
        QCOMPARE(statusTrail(), QStringList({"downloading", "completed"}));
        QCOMPARE(m_events.last().receivedBytes, 20000);
        QCOMPARE(m_events.last().totalBytes, 20000);
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));

        // An invalid one fails the check and is removed.
        QFile::remove(modelPath());
        QByteArray bad = m_server->file;
        // Four bytes replace four bytes, so the length still equals the server's and only the
        // magic gives the file away.
        bad.replace(0, 4, "GGUX");
        writeAll(partPath(), bad);
        m_events.clear();
        download();
        QCOMPARE(statusTrail(), QStringList({"downloading", "error"}));
        // A part of full length with wrong content can't be mended by a resume, so it must not
        // stay to be found by the next start.
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(!QFile::exists(modelPath()));
    }

    void httpErrorKeepsThePartialFile()
    {
        m_server->file = modelBytes(4000);
        m_server->behaviour.status = 404;
        // The error page has a body too. Were it appended to the part, the comparison with the
        // first 1000 bytes below would fail.
        m_server->behaviour.errorBody = "<html>Not Found</html>";
        QDir().mkpath(models());
        writeAll(partPath(), m_server->file.left(1000));
        download();
        QCOMPARE(statusTrail(), QStringList({"downloading", "error"}));
        const DownloadProgress e = m_events.last();
        // Said once: the page puts "Download failed: " before it.
        QVERIFY(e.errorMessage->startsWith(QStringLiteral("the server answered with HTTP status ")));
        QVERIFY(e.errorMessage->contains(QStringLiteral("404")));
        QCOMPARE(e.receivedBytes, 1000);
        // On an error the fraction goes back to zero, while the byte count still tells what is
        // kept on disk.
        QCOMPARE(e.progress, 0.0);
        QCOMPARE(readAll(partPath()), m_server->file.left(1000));
        const LogEntry logged = m_log->entries().last();
        QCOMPARE(logged.tag, QStringLiteral("AI:MODEL"));
        QVERIFY(logged.message.startsWith(
            QStringLiteral("Model download error for tiny.gguf: the server answered with HTTP status 404")));
        // The next start resumes and is not refused.
        m_server->behaviour = {};
        m_events.clear();
        download();
        // The server's request list runs on over both downloads, so index 1 is the second attempt.
        QCOMPARE(m_server->rangeOf(1), QByteArray("bytes=1000-"));
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    // A sign-in page arrives as a successful transfer, so only the check of the content can reject
    // it; that is why the trail holds "verifying" before the error. The part is removed because
    // nothing could be appended to make it a model.
    void htmlPageIsNeverRenamedIntoPlace()
    {
        m_server->file = "<!DOCTYPE html><html><body>Sign in to continue</body></html>";
        download();
        QCOMPARE(statusTrail(), QStringList({"downloading", "verifying", "error"}));
        QCOMPARE(*m_events.last().errorMessage, QStringLiteral("Corrupted model file: not a GGUF file"));
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(!QFile::exists(modelPath()));
    }

    void cutConnectionResumesWhereItStopped()
    {
        m_server->file = modelBytes(1300 * 1024);
        // The cut comes after 14 pieces of 50000 bytes. The 5 ms gaps give the client time to
        // store some of them, which the check for a non-empty part needs.
        m_server->behaviour.cutAt = 700000;
        m_server->behaviour.chunkBytes = 50000;
        m_server->behaviour.chunkDelayMs = 5;
        download();
        QCOMPARE(statusTrail().last(), QStringLiteral("error"));
        QVERIFY(!QFile::exists(modelPath()));
        // What was kept is exactly the start of the file (the last piece in
        // flight when the connection broke may be missing).
        const QByteArray kept = readAll(partPath());
        QVERIFY(kept.size() > 0 && kept.size() <= 700000);
        QCOMPARE(sha(kept), sha(m_server->file.left(kept.size())));
        m_server->behaviour = {};
        download();
        // How much was kept varies from run to run, so the expected range is built from the size
        // found on disk.
        QCOMPARE(m_server->rangeOf(1), "bytes=" + QByteArray::number(kept.size()) + "-");
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    void pauseKeepsThePartAndStartResumes()
    {
        m_server->file = modelBytes(1100 * 1024);
        // About 35 pieces with 15 ms between them keep the transfer going for roughly half a
        // second, long enough to pause it once 200 KiB have arrived.
        m_server->behaviour.chunkBytes = 32 * 1024;
        m_server->behaviour.chunkDelayMs = 15;
        bool finished = false;
        startRunning(finished);
        QVERIFY(spinUntil([&] { return !m_events.isEmpty() && m_events.last().receivedBytes >= 200 * 1024; }));
        m_service->pauseDownload(name);
        // Read without turning the event loop: pauseDownload() has to emit its event before it
        // returns.
        QCOMPARE(m_events.last().status, DownloadStatus::paused);
        const qint64 saved = m_events.last().receivedBytes;
        // The attempt is still closing down after the pause. Only when it has ended can the trail
        // prove that no error followed, and the file size be compared.
        QVERIFY(spinUntil([&] { return finished; }));
        QCOMPARE(statusTrail(), QStringList({"downloading", "paused"}));
        // The reported count and the file must agree to the byte, because the next start takes its
        // range from the part.
        QCOMPARE(QFileInfo(partPath()).size(), saved);
        // A second pause does nothing.
        const int events = m_events.size();
        m_service->pauseDownload(name);
        QCOMPARE(m_events.size(), events);

        m_server->behaviour = {};
        download();
        QCOMPARE(m_server->rangeOf(1), QByteArray("bytes=" + QByteArray::number(saved) + "-"));
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    // Both attempts use the same .part path. If the paused one still wrote while the new one
    // appended, the bytes would be doubled or mixed, and the final hash would differ.
    void pauseAndStartAtOnceNeverWriteOneFileTwice()
    {
        m_server->file = modelBytes(1100 * 1024);
        m_server->behaviour.chunkBytes = 32 * 1024;
        m_server->behaviour.chunkDelayMs = 10;
        bool first = false;
        startRunning(first);
        QVERIFY(spinUntil([&] { return !m_events.isEmpty() && m_events.last().receivedBytes >= 100 * 1024; }));
        m_service->pauseDownload(name);
        // Before the paused attempt has even seen its transfer close.
        m_server->behaviour = {};
        // There is no spin between the pause and this start, so the first attempt has had no
        // chance to finish closing.
        bool second = false;
        startRunning(second);
        // Waits for both attempts: the last event and the hash mean something only once neither
        // can write any more, and both flags are locals that the coroutines refer to.
        QVERIFY(spinUntil([&] { return first && second; }));
        QCOMPARE(m_events.last().status, DownloadStatus::completed);
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    void startingTwiceStartsOnce()
    {
        m_server->file = modelBytes(600 * 1024);
        m_server->behaviour.chunkBytes = 64 * 1024;
        // Around ten pieces with 10 ms between them keep the first download alive while the second
        // start is made.
        m_server->behaviour.chunkDelayMs = 10;
        bool first = false;
        startRunning(first);
        download(); // returns at once
        // Still false, so the second call came back without waiting for the running download. The
        // single request below shows that it did not start another.
        QVERIFY(!first);
        QVERIFY(spinUntil([&] { return first; }));
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    void cancelRemovesThePartWithoutAnError()
    {
        m_server->file = modelBytes(1100 * 1024);
        m_server->behaviour.chunkBytes = 32 * 1024;
        m_server->behaviour.chunkDelayMs = 15;
        bool finished = false;
        startRunning(finished);
        // Cancelling before a byte was written would leave nothing to remove, so the test waits
        // until the part has a size.
        QVERIFY(spinUntil([&] { return QFileInfo(partPath()).size() > 0; }));
        m_service->cancelDownload(name);
        const DownloadProgress cancelled = m_events.last();
        // The event is compared whole: counts back to zero and no error message. The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(cancelled, (DownloadProgress{name, 0.0, 0, 0, DownloadStatus::cancelled, std::nullopt}));
        QVERIFY(spinUntil([&] { return finished; }));
        // Gives late events another 50 ms, so that an error following the cancel, or a part
        // created again, would be seen.
        spin(50);
        QCOMPARE(statusTrail(), QStringList({"downloading", "cancelled"}));
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(!QFile::exists(modelPath()));
    }

    void deleteWhileDownloadingRemovesBothFiles()
    {
        QDir().mkpath(models());
        // An older complete model is in place as well, so there are two files to delete, and the
        // start must go ahead in spite of it.
        writeAll(modelPath(), modelBytes(2 * 1048576));
        m_server->file = modelBytes(1100 * 1024);
        m_server->behaviour.chunkBytes = 32 * 1024;
        m_server->behaviour.chunkDelayMs = 15;
        bool finished = false;
        startRunning(finished);
        QVERIFY(spinUntil([&] { return QFileInfo(partPath()).size() > 0; }));
        await(m_service->deleteModel(name));
        QCOMPARE(m_events.last().status, DownloadStatus::cancelled);
        QVERIFY(spinUntil([&] { return finished; }));
        spin(50);
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(!QFile::exists(modelPath()));
        // Deleting also forgets the last progress, so the cancelled state doesn't linger for a
        // model that is gone.
        QVERIFY(!m_service->latestProgress(name));
    }

    void followsARedirect()
    {
        m_server->file = modelBytes(300 * 1024);
        // The target is another path on the same server, so following it adds one request: the
        // original and the one for /cdn/tiny.gguf make two.
        m_server->behaviour.redirectTo = m_server->url(QStringLiteral("/cdn/tiny.gguf")).toUtf8();
        download();
        QCOMPARE(m_server->requests.size(), 2);
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    void fullDiskIsSaidPlainly()
    {
        QDir().mkpath(models());
        // On Linux every write to /dev/full fails with "no space left on device". Linking it in
        // under the part's name gives a full disk for this one file.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), partPath()));
        m_server->file = modelBytes(300 * 1024);
        download();
        QCOMPARE(m_events.last().status, DownloadStatus::error);
        QVERIFY2(m_events.last().errorMessage->startsWith(QStringLiteral("The disk is full")),
                 qPrintable(*m_events.last().errorMessage));
        QVERIFY(!QFile::exists(modelPath()));
    }

    void fileNamesStayInTheModelsDirectory()
    {
        m_server->file = modelBytes(2000);
        // Joined to the models directory this name would land one level up, in m_dir. It must be
        // refused before a request is sent, so the server's list stays empty.
        await(m_service->startDownload(QStringLiteral("../escape.gguf"), m_server->url()));
        QCOMPARE(m_events.last().status, DownloadStatus::error);
        QVERIFY(m_server->requests.isEmpty());
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("escape.gguf"))));
        QVERIFY(!await(m_service->isModelDownloaded(QStringLiteral("../escape.gguf"))));
    }

    // `header` is the answer of verifyGgufHeader(), which needs at least 16 bytes and the magic.
    // `downloaded` is the stricter isModelDownloaded(), which also wants 1 MiB and a size that
    // fits what the header describes.
    void headerAndSizeRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("downloaded");
        // 4 bytes of magic and 11 more make 15, one short of the smallest header accepted; the
        // next row adds that byte.
        QTest::newRow("15 bytes") << QByteArray("GGUF").append(11, 'x') << false << false;
        QTest::newRow("16 bytes") << QByteArray("GGUF").append(12, 'x') << true << false;
        QTest::newRow("wrong magic") << QByteArray("GGUG").append(12, 'x') << false << false;
        QTest::newRow("a whole model under 1 MiB") << ggufFile(1048576 - 32) << true << false;
        QTest::newRow("a whole model of 1 MiB") << ggufFile(1048576) << true << true;
        // Only four bytes of magic no longer make a model.
        QTest::newRow("magic and noise") << QByteArray("GGUF").append(1048572, 'x') << true << false;
        // 1048676 bytes are left of 2097152. That is still over 1 MiB, so the minimum size can't
        // be what rejects it.
        QTest::newRow("a model cut short") << ggufFile(1048576 * 2).left(1048576 + 100) << true << false;
        QTest::newRow("a model with more after it") << ggufFile(1048576) + QByteArray(64, 'x') << true << false;
        QTest::newRow("1048576 bytes, no magic") << QByteArray(1048576, 'x') << false << false;
    }

    void headerAndSizeRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, header);
        QFETCH(bool, downloaded);
        QDir().mkpath(models());
        writeAll(modelPath(), content);
        QCOMPARE(await(ModelDownloadService::verifyGgufHeader(modelPath())), header);
        QCOMPARE(await(m_service->isModelDownloaded(name)), downloaded);
        // A missing file is answered with false, not with an error.
        QVERIFY(!await(ModelDownloadService::verifyGgufHeader(modelPath() + QStringLiteral(".missing"))));
    }

    // The ways a server's reply once became a damaged model: the file is
    // checked against the size the server stated and the size its GGUF
    // header describes (and its SHA-256 where known). A short file stays as
    // the part for a resume; anything else wrong is removed; nothing wrong is
    // ever renamed into place.
    void damagedDownloadsNeverBecomeTheModel_data()
    {
        // `partBefore` is the number of good bytes on disk at the start, and `error` only the
        // beginning of the message, as the rest may hold details.
        QTest::addColumn<DownloadTestServer::Behaviour>("behaviour");
        QTest::addColumn<qint64>("partBefore");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<bool>("partKept");
        QTest::addColumn<QString>("error");
        DownloadTestServer::Behaviour fromZero;
        // The reply is a 206 that doesn't say where it starts. Appending the whole file to 300000
        // bytes gives 1426400 instead of 1126400, which the size in the GGUF header shows.
        fromZero.partStartsAt = 0;
        fromZero.omitContentRange = true;
        QTest::newRow("206 without Content-Range, body from byte 0")
            << fromZero << qint64(300000) << QString() << false << "Corrupted model file";
        DownloadTestServer::Behaviour early;
        // Seven bytes that are already on disk come again, so the result grows past the stated
        // size.
        early.bodyEarlyBy = 7;
        QTest::newRow("body 7 bytes before the asked offset")
            << early << qint64(300000) << QString() << false << "The file is larger than the server said";
        DownloadTestServer::Behaviour unsatisfiable;
        // A 416 also answers a complete part, so it proves nothing by itself: here 300000 of
        // 1126400 bytes are present. The part is dropped, since keeping it would lead to the same
        // range again.
        unsatisfiable.alwaysUnsatisfiable = true;
        QTest::newRow("416 answering a half-finished part")
            << unsatisfiable << qint64(300000) << QString() << false << "The download ended early";
        DownloadTestServer::Behaviour cutNoLength;
        // Without a stated length a broken connection can look like a normal end. The size
        // described by the GGUF header still shows that bytes are missing, and what came is good
        // enough to resume.
        cutNoLength.omitContentLength = true;
        cutNoLength.cutAt = 500000;
        QTest::newRow("no Content-Length, cut early")
            << cutNoLength << qint64(0) << QString() << true << "The download ended early";
        // The value has the length of a real digest and the transfer is normal, so the hash
        // comparison alone decides.
        QTest::newRow("wrong SHA-256") << DownloadTestServer::Behaviour{} << qint64(0) << QString(64, QLatin1Char('0'))
                                       << false << "Corrupted model file: its SHA-256";
    }
    void damagedDownloadsNeverBecomeTheModel()
    {
        QFETCH(DownloadTestServer::Behaviour, behaviour);
        QFETCH(qint64, partBefore);
        QFETCH(QString, sha256);
        QFETCH(bool, partKept);
        QFETCH(QString, error);
        m_server->file = modelBytes(1100 * 1024);
        m_server->behaviour = behaviour;
        QDir().mkpath(models());
        // Zero means no part file at all, not an empty one.
        if (partBefore > 0)
            writeAll(partPath(), m_server->file.left(partBefore));
        await(m_service->startDownload(name, m_server->url(), sha256));
        QCOMPARE(m_events.last().status, DownloadStatus::error);
        QVERIFY2(m_events.last().errorMessage.value_or(QString()).startsWith(error),
                 qPrintable(m_events.last().errorMessage.value_or(QString())));
        QVERIFY(!QFile::exists(modelPath()));
        QCOMPARE(QFile::exists(partPath()), partKept);
        if (partKept) {
            // The kept part is the file's beginning: a resume finishes it.
            QVERIFY(m_server->file.startsWith(readAll(partPath())));
            m_server->behaviour = {};
            m_events.clear();
            download();
            QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
        }
    }

    // The SHA-256 the catalog gives is checked and accepted when it matches.
    void aMatchingSha256IsAccepted()
    {
        m_server->file = modelBytes(600 * 1024);
        // The digest is passed in upper case while sha() gives lower case, so the comparison has
        // to ignore case.
        await(m_service->startDownload(name, m_server->url(), QString::fromLatin1(sha(m_server->file)).toUpper()));
        QCOMPARE(m_events.last().status, DownloadStatus::completed);
        QCOMPARE(sha(readAll(modelPath())), sha(m_server->file));
    }

    void partialBytesAndPaths()
    {
        // init() removed the directory, so this also covers a part whose folder doesn't exist: the
        // answer is 0.
        QCOMPARE(await(m_service->getPartialFileBytes(name)), 0);
        QDir().mkpath(models());
        writeAll(partPath(), QByteArray(12345, 'x'));
        QCOMPARE(await(m_service->getPartialFileBytes(name)), 12345);
        QCOMPARE(await(m_service->getModelFilePath(name)), modelPath());
        QCOMPARE(await(m_service->getPartFilePath(name)), partPath());
        QDir(models()).removeRecursively();
        // The result is ignored on purpose: what counts is that asking for the path creates the
        // directory just removed.
        await(m_service->getModelDirectoryPath());
        QVERIFY(QFileInfo(models()).isDir());
    }
};

QTEST_GUILESS_MAIN(TestModelDownloadService)
#include "test_model_download_service.moc"

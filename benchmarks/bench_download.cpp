// Model download speed: the app's download service (streamed GET, written
// chunk by chunk to the ".part" file, renamed after the header check)
// against curl writing the same file, both from one local HTTP server
// (python3 -m http.server) in one run. Medians of three.
// Usage: bench_download [SIZE_MB]
#include "core/platform/abstract_platform_service.h"
#include "core/platform/http_download.h"
#include "features/ai/data/model_download_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace tarvik;

namespace {

// Compares two ways of fetching one generated file from a local server, writing both results into
// the same temporary storage directory. The platform class points the download service at that
// directory, where the finished model appears under "models". In each round a coroutine runs the
// service while main turns the event loop until a flag is set, then curl runs as a blocking child
// process. Both times become MB/s, and only the medians are printed.
class DirPlatform : public AbstractPlatformService {
public:
    explicit DirPlatform(QString dir) : m_dir(std::move(dir)) {}
    QCoro::Task<std::optional<QString>> getStorageDirectory() override
    {
        std::optional<QString> copy = m_dir;
        co_return copy;
    }
    bool isDesktop() const override { return true; }
    bool isMobile() const override { return false; }

private:
    QString m_dir;
};

// Takes a copy, so the caller's list keeps its order. The list must not be empty; three values
// give index 1, the middle one.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The flag is set only after the download has finished. Both pointers must stay valid until then,
// which the caller ensures by looping on the flag before they go out of scope.
QCoro::Task<> runOnce(ModelDownloadService* service, QString url, bool* done)
{
    co_await service->startDownload(QStringLiteral("bench.gguf"), url);
    *done = true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    QTemporaryDir served;
    QTemporaryDir storage;
    {
        QFile f(served.filePath(QStringLiteral("bench.gguf")));
        f.open(QIODevice::WriteOnly);
        // One block of 1 MiB, written sizeMb times. Replacing four bytes with four keeps its
        // length, so the file size is exactly sizeMb * 1048576.
        QByteArray block(1 << 20, '\x5a');
        block.replace(0, 4, "GGUF");
        for (qint64 i = 0; i < sizeMb; ++i) {
            f.write(block);
            block[0] = 'x'; // only the first block starts with the magic
        }
    }
    // Port 0 lets the system choose a free port. The probe is closed again because the Python
    // server has to bind the same number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), served.path()});
    server.waitForStarted();
    // A started process is not yet a listening one; the pause gives Python time to open its port.
    QThread::msleep(800);
    const QString url = QStringLiteral("http://127.0.0.1:%1/bench.gguf").arg(port);
    // Blocks are MiB but rates are in MB of a million bytes: 256 blocks are about 268.4 MB.
    const double mb = static_cast<double>(sizeMb) * 1048576.0 / 1e6;

    std::vector<double> ours, curl;
    for (int run = 0; run < 3; ++run) {
        // Removes the previous round's model, so every round downloads the whole file into an
        // empty place.
        QDir(storage.filePath(QStringLiteral("models"))).removeRecursively();
        ModelDownloadService service(std::make_shared<DirPlatform>(storage.path()),
                                     std::make_shared<QtHttpDownloader>());
        bool done = false;
        QElapsedTimer t;
        t.start();
        runOnce(&service, url, &done);
        // Sleeps until an event arrives instead of spinning, so the wait does not take processor
        // time from the download.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        ours.push_back(mb / (t.nsecsElapsed() / 1e9));
        // A wrong size is reported on stderr, and the rounds go on.
        if (QFileInfo(storage.filePath(QStringLiteral("models/bench.gguf"))).size() != sizeMb * 1048576)
            std::fprintf(stderr, "download incomplete\n");

        const QString out = storage.filePath(QStringLiteral("curl.gguf"));
        QFile::remove(out);
        t.restart();
        // Blocks until curl exits, so starting the process is part of curl's time.
        QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), out, url});
        curl.push_back(mb / (t.nsecsElapsed() / 1e9));
    }
    server.kill();
    server.waitForFinished();
    std::printf("download of %lld MiB from a local server (median of 3)\n", sizeMb);
    std::printf("  app download service: %8.1f MB/s\n", median(ours));
    std::printf("  curl -o file:         %8.1f MB/s\n", median(curl));
    // Above 1 the app is faster: 300 MB/s against 250 gives 1.20.
    std::printf("  ratio app/curl:       %8.2f\n", median(ours) / median(curl));
    return 0;
}

#pragma once

#include "core/async/async_wakeup.h"
#include "core/platform/abstract_platform_service.h"
#include "core/platform/http_download.h"
#include "features/ai/domain/download_progress.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace tarvik {

// Downloads catalog model files into "<storage>/models", resuming a partial
// file (same name + ".part") with a Range request. Each chunk is written to
// the partial file as it arrives and reported on `progress`; a finished file
// is renamed into place only after it passed the checks of `checkModelFile`
// (the size the server stated, the size the GGUF header describes, and the
// SHA-256 where the catalog knows one). A file that fails stays as the part
// when it is only short (a resume can finish it) and is removed otherwise;
// it never becomes the model. Pause
// and cancel take effect at once (the transfer is closed) and keep,
// respectively delete, the partial file. One file downloads at most once at
// a time; different files download side by side. Everything runs on the UI
// thread's event loop.
class ModelDownloadService : public QObject {
    Q_OBJECT
public:
    static inline const QString logTag = QStringLiteral("AI:MODEL");
    static constexpr qint64 minimumModelBytes = 1048576;

    ModelDownloadService(std::shared_ptr<AbstractPlatformService> platform, std::shared_ptr<HttpDownloader> http,
                         QObject* parent = nullptr);
    ~ModelDownloadService() override;

    // "<storage>/models", created when missing. Throws AppError when the
    // platform has no storage directory.
    QCoro::Task<QString> getModelDirectoryPath();
    QCoro::Task<QString> getModelFilePath(QString fileName);
    QCoro::Task<QString> getPartFilePath(QString fileName);
    // Present, at least 1 MiB and whole: its GGUF header reads and its size
    // is the one the header describes.
    QCoro::Task<bool> isModelDownloaded(QString fileName);
    // The same for any path (a file of the user's own), checked off the UI
    // thread.
    static QCoro::Task<bool> isModelFileUsable(QString path);
    // Length of the partial file; 0 when there is none or on any error.
    QCoro::Task<qint64> getPartialFileBytes(QString fileName);

    // Downloads or resumes; completes when this attempt ends in any way.
    // Transfer failures are reported as `error` events, never thrown.
    // `sha256` (hex, any case), when given, must match the finished file.
    QCoro::Task<> startDownload(QString fileName, QString url, QString sha256 = QString());
    void pauseDownload(const QString& fileName);
    void cancelDownload(const QString& fileName);
    QCoro::Task<> deleteModel(QString fileName);

    // True when the file exists, is at least 16 bytes long and starts with
    // "GGUF". Never throws.
    static QCoro::Task<bool> verifyGgufHeader(QString path);
    static bool hasGgufHeader(const QString& path);

    // What a finished file is worth. `statedTotal` is the size the server
    // gave (0: none); `sha256` empty: not checked. Blocking (it may hash the
    // whole file): run it off the UI thread.
    struct FileCheck {
        enum class Verdict { whole, short_, broken } verdict = Verdict::broken;
        QString problem;
    };
    static FileCheck checkModelFile(const QString& path, qint64 statedTotal, const QString& sha256);

    // The last event of each file name seen in this run.
    std::optional<DownloadProgress> latestProgress(const QString& fileName) const;

Q_SIGNALS:
    // Every event, after it was stored as the file's latest progress.
    void progress(const tarvik::DownloadProgress& event);

private:
    struct Task;
    QCoro::Task<> runDownload(std::shared_ptr<Task> task, QString fileName, QString url, QString sha256);
    void emitProgress(DownloadProgress event);
    void removeTask(const QString& fileName, const std::shared_ptr<Task>& task);

    std::shared_ptr<AbstractPlatformService> m_platform;
    std::shared_ptr<HttpDownloader> m_http;
    QHash<QString, std::shared_ptr<Task>> m_tasks;
    // File names whose partial file an attempt has open (or may open).
    QSet<QString> m_writers;
    AsyncWakeup m_writerReleased;
    QHash<QString, DownloadProgress> m_latest;
};

} // namespace tarvik

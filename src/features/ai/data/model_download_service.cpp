/*
 * Downloads model files over HTTP, resumes them, checks them and puts them in place in the models
 * directory. An attempt is a coroutine that writes the body to a ".part" file, has the result
 * checked on a worker thread and renames it to the final name only once the check passes. Pause
 * and cancel set a flag in the attempt's shared Task and close its transfer; the attempt acts on
 * the flag when it resumes. The current Task is kept per file name, apart from the set of names
 * whose partial file is in use, because a stopped attempt can outlive its place in the first.
 */
#include "features/ai/data/model_download_service.h"

#include "core/async/fire_and_forget.h"
#include "core/error/app_error.h"
#include "core/logging/app_log.h"
#include "features/ai/domain/gguf_layout.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>

namespace tarvik {

namespace {

// A reply status other than 200, 206 or 416. Carries the URL for the log.
class DownloadHttpStatusError : public AppError {
public:
    DownloadHttpStatusError(int status, QString url)
        : AppError(QStringLiteral("the server answered with HTTP status %1").arg(status)),
          m_url(std::move(url))
    {}
    const QString& url() const { return m_url; }

private:
    QString m_url;
};

// Thrown when the check of a finished transfer gives any verdict but whole; the text is the
// problem that check reported.
class ModelFormatError : public AppError {
public:
    using AppError::AppError;
};

// A catalog file name is a plain name: it may never lead out of the models
// directory.
void checkPlainFileName(const QString& fileName)
{
    // "../x.gguf" fails on its slash. Backslashes are refused on every platform, and so is a NUL,
    // which would end the name early in C file calls.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) || fileName.contains(QChar(0)))
        throw AppError(QStringLiteral("Not a model file name: %1").arg(fileName));
}

// The total after the "/" of a Content-Range header ("bytes 0-99/5000"),
// or 0 when there is none.
qint64 contentRangeTotal(const QByteArray& contentRange)
{
    static const QRegularExpression totalPattern(QStringLiteral("/(\\d+)"));
    const QRegularExpressionMatch m = totalPattern.match(QString::fromLatin1(contentRange));
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qint64 total = m.captured(1).toLongLong(&ok);
    // A number too large for qint64 clears ok and counts as no total.
    return ok ? total : 0;
}

// The first byte a Content-Range header says the body starts at.
std::optional<qint64> contentRangeStart(const QByteArray& contentRange)
{
    static const QRegularExpression startPattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = startPattern.match(QString::fromLatin1(contentRange));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 start = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(start) : std::nullopt;
}

// Counts 1048576 bytes to the megabyte, with one decimal: 1572864 becomes "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

// Writes the whole chunk or throws; a full disk is said in plain words.
void writeChunk(QFile& file, const QByteArray& chunk, const QString& directory)
{
    qint64 done = 0;
    // A write may take only part of the chunk: if 6 of 10 bytes go through, the next round offers
    // the remaining 4 from offset 6.
    while (done < chunk.size()) {
        const qint64 n = file.write(chunk.constData() + done, chunk.size() - done);
        if (n <= 0) {
            const QStorageInfo storage(directory);
            // Either sign of a full disk is enough: the error code of the file, or less free space
            // than the rest of this chunk needs.
            if (file.error() == QFileDevice::ResourceError
                || (storage.isValid() && storage.bytesAvailable() < chunk.size() - done))
                throw AppError(QStringLiteral("The disk is full: %1 MB are free in %2. Free some space and "
                                              "resume; what was downloaded is kept.")
                                   .arg(megabytes(std::max<qint64>(storage.bytesAvailable(), 0)), directory));
            throw AppError(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
        }
        done += n;
    }
}

} // namespace

// State shared by one attempt and by the calls that stop it, kept alive by whichever still holds
// it. Both flags only go from false to true; resuming creates a new Task instead of clearing them.
struct ModelDownloadService::Task {
    std::unique_ptr<HttpBodyStream> stream;
    bool paused = false;
    bool cancelled = false;

    void close()
    {
        // There is no stream until the request is made. A stop that comes earlier leaves just its
        // flag, which the attempt reads after its next wait.
        if (stream)
            stream->close();
    }
};

ModelDownloadService::ModelDownloadService(std::shared_ptr<AbstractPlatformService> platform,
                                           std::shared_ptr<HttpDownloader> http, QObject* parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_http(std::move(http)),
      m_writerReleased(this)
{
    // Lets the progress signal carry this type over queued connections.
    qRegisterMetaType<DownloadProgress>();
}

ModelDownloadService::~ModelDownloadService()
{
    // Running attempts see their transfer closed; they check that the
    // service is still there before touching it again.
    for (const auto& task : std::as_const(m_tasks)) {
        // Paused, not cancelled: the partial files stay on disk for a later resume.
        task->paused = true;
        task->close();
    }
}

QCoro::Task<QString> ModelDownloadService::getModelDirectoryPath()
{
    const std::optional<QString> storage = co_await m_platform->getStorageDirectory();
    if (!storage || storage->isEmpty())
        throw AppError(QStringLiteral("This device has no storage directory for models"));
    const QString directory = QDir(*storage).filePath(QStringLiteral("models"));
    // mkpath also succeeds when the directory is already there, so each call may repeat it.
    if (!QDir().mkpath(directory))
        throw AppError(QStringLiteral("Could not create the models directory %1").arg(directory));
    co_return directory;
}

QCoro::Task<QString> ModelDownloadService::getModelFilePath(QString fileName)
{
    checkPlainFileName(fileName);
    const QString directory = co_await getModelDirectoryPath();
    co_return QDir(directory).filePath(fileName);
}

// The partial file lies beside the final one, so finishing a download is a rename within one
// directory, not a copy.
QCoro::Task<QString> ModelDownloadService::getPartFilePath(QString fileName)
{
    checkPlainFileName(fileName);
    const QString directory = co_await getModelDirectoryPath();
    co_return QDir(directory).filePath(fileName + QStringLiteral(".part"));
}

namespace {
// The cheap size test comes first and spares parsing a file that is too small anyway. Uses no
// member of the service, as it runs on a worker thread.
bool isWholeModel(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < ModelDownloadService::minimumModelBytes)
        return false;
    const GgufLayout::Result layout = GgufLayout::readFile(path);
    return layout.layout && layout.layout->isComplete(static_cast<quint64>(info.size()));
}
} // namespace

QCoro::Task<bool> ModelDownloadService::isModelDownloaded(QString fileName)
{
    QString path;
    try {
        path = co_await getModelFilePath(fileName);
    } catch (const std::exception&) {
        // A refused name or a missing storage directory counts as "not downloaded"; the caller
        // sees no exception from the path lookup.
        co_return false;
    }
    // A large model's header (its vocabulary) is megabytes: read off the UI
    // thread.
    const bool whole = co_await isModelFileUsable(path);
    co_return whole;
}

QCoro::Task<bool> ModelDownloadService::isModelFileUsable(QString path)
{
    QFuture<bool> checking = QtConcurrent::run(&isWholeModel, path);
    const bool whole = co_await checking;
    co_return whole;
}

// Gives the size a resume would start from, and 0 for a missing file as well as for a path that
// can't be had.
QCoro::Task<qint64> ModelDownloadService::getPartialFileBytes(QString fileName)
{
    try {
        const QString path = co_await getPartFilePath(fileName);
        const QFileInfo info(path);
        co_return info.isFile() ? info.size() : 0;
    } catch (const std::exception&) {
        co_return 0;
    }
}

// Looks at the first four bytes only, and wants at least 16 in the file. It says nothing about
// whether the model is complete; checkModelFile and isModelFileUsable parse the layout for that.
bool ModelDownloadService::hasGgufHeader(const QString& path)
{
    QFile file(path);
    if (!file.exists() || file.size() < 16 || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray magic = file.read(4);
    return magic == QByteArrayLiteral("GGUF");
}

// Goes from cheap to costly: size against the server's total, then the header's layout, then the
// hash over the whole file. The verdict decides what becomes of the part after a transfer: short_
// keeps it for a resume, broken deletes it. Works from its arguments alone, so it can run on a
// worker thread.
ModelDownloadService::FileCheck ModelDownloadService::checkModelFile(const QString& path, qint64 statedTotal,
                                                                     const QString& sha256)
{
    using Verdict = FileCheck::Verdict;
    const qint64 size = QFileInfo(path).size();
    // With 5000 stated, 4800 bytes are short_ and 5200 are broken, since more data can mend only
    // the first. A total of 0 means the server gave none, and both tests are skipped.
    if (statedTotal > 0 && size < statedTotal)
        return {Verdict::short_,
                QStringLiteral("The download ended early: %1 of %2 bytes arrived").arg(size).arg(statedTotal)};
    if (statedTotal > 0 && size > statedTotal)
        return {Verdict::broken, QStringLiteral("The file is larger than the server said (%1 bytes, %2 expected): "
                                                "the server sent some of it twice; it was removed")
                                     .arg(size)
                                     .arg(statedTotal)};
    const GgufLayout::Result read = GgufLayout::readFile(path);
    if (!read.layout)
        return {Verdict::broken, QStringLiteral("Corrupted model file: %1").arg(read.problem)};
    const GgufLayout& layout = *read.layout;
    // Catches an early end even when the server stated no size: the header itself tells where the
    // tensor data ends.
    if (static_cast<quint64>(size) < layout.dataEnd)
        return {Verdict::short_, QStringLiteral("The download ended early: the model needs %1 bytes, %2 arrived")
                                     .arg(layout.dataEnd)
                                     .arg(size)};
    if (!layout.isComplete(static_cast<quint64>(size)))
        return {Verdict::broken, QStringLiteral("Corrupted model file: %1 bytes where its header describes %2; it "
                                                "was removed")
                                     .arg(size)
                                     .arg(layout.dataEnd)};
    // An empty hash means there is none to compare with, and the layout check has the last word.
    if (!sha256.isEmpty()) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return {Verdict::broken, QStringLiteral("Could not read %1 to check it").arg(path)};
        // toHex gives lower-case digits, so the expected value is lowered too.
        if (QString::fromLatin1(hash.result().toHex()) != sha256.toLower())
            return {Verdict::broken,
                    QStringLiteral("Corrupted model file: its SHA-256 is not the catalog's; it was removed")};
    }
    return {Verdict::whole, QString()};
}

QCoro::Task<bool> ModelDownloadService::verifyGgufHeader(QString path)
{
    co_return hasGgufHeader(path);
}

std::optional<DownloadProgress> ModelDownloadService::latestProgress(const QString& fileName) const
{
    const auto it = m_latest.constFind(fileName);
    if (it == m_latest.constEnd())
        return std::nullopt;
    return *it;
}

void ModelDownloadService::emitProgress(DownloadProgress event)
{
    // Stored before the signal goes out, so a slot that asks for the latest progress gets this
    // very event.
    m_latest.insert(event.fileName, event);
    emit progress(event);
}

void ModelDownloadService::removeTask(const QString& fileName, const std::shared_ptr<Task>& task)
{
    // A newer attempt may have taken the name meanwhile; leave that one.
    const auto it = m_tasks.find(fileName);
    if (it != m_tasks.end() && *it == task)
        m_tasks.erase(it);
}

QCoro::Task<> ModelDownloadService::startDownload(QString fileName, QString url, QString sha256)
{
    // A second start while an attempt is running does nothing. A paused entry may still be in the
    // map; it is replaced, and the old attempt goes on reading the flags of its own Task.
    const auto it = m_tasks.constFind(fileName);
    if (it != m_tasks.constEnd() && !(*it)->paused && !(*it)->cancelled)
        co_return;
    auto task = std::make_shared<Task>();
    m_tasks.insert(fileName, task);
    co_await runDownload(task, fileName, url, sha256);
}

QCoro::Task<> ModelDownloadService::runDownload(std::shared_ptr<Task> task, QString fileName, QString url,
                                                QString sha256)
{
    // The service may be destroyed during any wait below, so this pointer is tested after each one
    // before a member is used.
    QPointer<ModelDownloadService> self(this);
    // An earlier attempt that was paused or cancelled may still be closing
    // its partial file: two attempts never write into one file.
    while (m_writers.contains(fileName)) {
        // Waking up doesn't grant the name: another waiter may have taken it first, so the loop
        // looks at the set again.
        co_await m_writerReleased.wait();
        if (!self)
            co_return;
    }
    if (task->paused || task->cancelled)
        co_return;
    // Nothing is awaited between the loop's last look and this insert, so no other attempt on this
    // thread can slip in between.
    m_writers.insert(fileName);
    // Releases the name on every way out, exceptions and early returns included. It is declared
    // before the QFile below, and locals are destroyed in reverse order, so the file is closed by
    // the time a waiting attempt is woken.
    const auto release = qScopeGuard([self, fileName] {
        if (!self)
            return;
        self->m_writers.remove(fileName);
        self->m_writerReleased.notify();
    });

    QString directory;
    QString partPath;
    QFile part;
    qint64 existing = 0;
    std::optional<QString> failure;
    std::optional<QString> failureUrl;
    try {
        checkPlainFileName(fileName);
        directory = co_await getModelDirectoryPath();
        if (!self)
            co_return;
        partPath = QDir(directory).filePath(fileName + QStringLiteral(".part"));
        const QString modelPath = QDir(directory).filePath(fileName);
        const QFileInfo partInfo(partPath);
        existing = partInfo.isFile() ? partInfo.size() : 0;
        // Shows the bytes already on disk before the server has answered; the total of 0 stands
        // for "not known yet".
        emitProgress({fileName, 0.0, existing, 0, DownloadStatus::downloading, std::nullopt});

        HttpStreamHead head;
        // Makes two requests at most. With 500 bytes on disk and a reply that starts at byte 0,
        // the part is deleted and the second request goes out without a Range; a second mismatch
        // throws.
        for (bool restarted = false;;) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (existing > 0)
                headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(existing) + "-"});
            // The stream belongs to the Task, not to this coroutine's locals, so that pause and
            // cancel can close it from outside.
            task->stream = m_http->get(QUrl(url), headers);
            head = co_await task->stream->head();
            if (!self)
                co_return;
            if (task->paused || task->cancelled) {
                task->close();
                co_return;
            }
            // A part that starts elsewhere than the bytes on disk would
            // corrupt the file if appended: start over from zero once.
            const std::optional<qint64> start =
                head.status == 206 ? contentRangeStart(head.contentRange) : std::nullopt;
            if (start && *start != existing) {
                task->close();
                if (restarted || existing == 0)
                    throw AppError(QStringLiteral("The server sent the file from byte %1 instead of byte %2")
                                       .arg(*start)
                                       .arg(existing));
                restarted = true;
                QFile::remove(partPath);
                existing = 0;
                continue;
            }
            break;
        }

        qint64 total = 0;
        qint64 received = 0;
        bool append = false;
        const qint64 length = std::max<qint64>(head.contentLength, 0);
        if (head.status == 206) {
            total = contentRangeTotal(head.contentRange);
            // Without a total in the range, it is the rest plus what is there: 700 bytes to come
            // and 300 on disk make 1000.
            if (total == 0)
                total = length + existing;
            append = true;
            received = existing;
        } else if (head.status == 200) {
            // A 200 carries the whole file even if a range was asked for, so received stays 0 and
            // the old part is truncated on opening.
            total = length;
        } else if (head.status == 416) {
            // "Nothing left to send" for a part that may be whole, or may
            // be half of a file the server no longer has in that size: only
            // a part that passes every check becomes the model.
            if (existing > 0) {
                task->close();
                const qint64 stated = contentRangeTotal(head.contentRange);
                QFuture<FileCheck> checking = QtConcurrent::run(&ModelDownloadService::checkModelFile, partPath,
                                                                stated, sha256);
                const FileCheck check = co_await checking;
                if (!self)
                    co_return;
                // The server has nothing more: a part that is not whole
                // will never be finished from it.
                if (check.verdict != FileCheck::Verdict::whole) {
                    QFile::remove(partPath);
                    throw ModelFormatError(check.problem);
                }
                // QFile::rename doesn't overwrite, so an earlier model has to go first.
                if (QFile::exists(modelPath) && !QFile::remove(modelPath))
                    throw AppError(QStringLiteral("Could not replace %1").arg(modelPath));
                if (!QFile::rename(partPath, modelPath))
                    throw AppError(QStringLiteral("Could not move the downloaded file to %1").arg(modelPath));
                emitProgress({fileName, 1.0, existing, existing, DownloadStatus::completed, std::nullopt});
                removeTask(fileName, task);
                co_return;
            }
        } else {
            // The handler below catches std::exception and keeps only the text, so the URL reaches
            // the log through this variable.
            failureUrl = url;
            throw DownloadHttpStatusError(head.status, url);
        }

        // On a resume only the missing bytes need room: 5000 in total with 1200 on disk need 3800.
        const qint64 needed = total - (append ? existing : 0);
        const QStorageInfo storage(directory);
        if (total > 0 && needed > 0 && storage.isValid() && storage.bytesAvailable() >= 0
            && storage.bytesAvailable() < needed)
            throw AppError(QStringLiteral("Not enough disk space: the model needs %1 MB more, %2 MB are free in %3")
                               .arg(megabytes(needed), megabytes(storage.bytesAvailable()), directory));

        part.setFileName(partPath);
        if (!part.open(append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppError(QStringLiteral("Could not open %1: %2").arg(partPath, part.errorString()));

        // Captures by reference, so each call reports the current received count. With no known
        // total, the received count stands in for it.
        const auto event = [&](DownloadStatus status, double fraction) {
            return DownloadProgress{fileName, fraction, received, total > 0 ? total : received, status, std::nullopt};
        };
        for (;;) {
            // An empty chunk marks the end of the body. Both flags are tested before it, so a
            // stopped attempt doesn't go on to verification.
            const QByteArray chunk = co_await task->stream->nextChunk();
            if (!self)
                co_return;
            if (task->cancelled) {
                part.close();
                QFile::remove(partPath);
                task->close();
                co_return;
            }
            if (task->paused) {
                part.flush();
                part.close();
                task->close();
                co_return;
            }
            if (chunk.isEmpty())
                break;
            writeChunk(part, chunk, directory);
            received += chunk.size();
            // Stays at 0 while the total is unknown. The clamp holds it at 1 if more bytes arrive
            // than were announced.
            const double fraction =
                total > 0 ? std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0) : 0.0;
            emitProgress(event(DownloadStatus::downloading, fraction));
        }
        // The check opens the file anew by its path, so bytes still in this object's buffer would
        // be missing from the size it sees.
        if (!part.flush())
            throw AppError(QStringLiteral("Could not write %1: %2").arg(partPath, part.errorString()));
        part.close();
        if (task->paused || task->cancelled) {
            task->close();
            co_return;
        }
        // A body that stopped short is a broken transfer, not a model: the
        // part stays for a resume. The file itself is checked too (the
        // server's word on sizes and ranges is not taken for it).
        emitProgress(event(DownloadStatus::verifying, 1.0));
        QFuture<FileCheck> checking =
            QtConcurrent::run(&ModelDownloadService::checkModelFile, partPath, total, sha256);
        const FileCheck check = co_await checking;
        if (!self)
            co_return;
        if (check.verdict != FileCheck::Verdict::whole) {
            // A short part can be continued by the next attempt. A broken one can't be mended by
            // appending, and keeping it would spoil every resume.
            if (check.verdict == FileCheck::Verdict::broken)
                QFile::remove(partPath);
            throw ModelFormatError(check.problem);
        }
        // The previous model stays usable up to this point and is removed only after its successor
        // has passed the check.
        if (QFile::exists(modelPath) && !QFile::remove(modelPath))
            throw AppError(QStringLiteral("Could not replace %1").arg(modelPath));
        if (!QFile::rename(partPath, modelPath))
            throw AppError(QStringLiteral("Could not move the downloaded file to %1").arg(modelPath));
        emitProgress(event(DownloadStatus::completed, 1.0));
        removeTask(fileName, task);
        applog::info(QStringLiteral("Downloaded and verified model %1 (%2 bytes)").arg(fileName).arg(received), logTag);
        task->close();
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }

    if (!self)
        co_return;
    // Closed before the removal below, because Windows refuses to delete a file that is open.
    if (part.isOpen())
        part.close();
    // The path is still empty if the name was refused or the directory could not be had.
    if (task->cancelled && !partPath.isEmpty())
        QFile::remove(partPath);
    // Closing the transfer is how pause and cancel stop it: that is no error.
    if (!task->paused && !task->cancelled) {
        emitProgress({fileName, 0.0, existing, 0, DownloadStatus::error, failure});
        const QString message = QStringLiteral("Model download error for %1: %2").arg(fileName, *failure);
        const std::optional<QString> details =
            failureUrl ? std::optional<QString>(QStringLiteral("URL: ") + *failureUrl) : std::nullopt;
        withAppLog([message, details, failure](AppLog& log) { log.error(message, logTag, details, failure); });
    }
    removeTask(fileName, task);
    task->close();
}

void ModelDownloadService::pauseDownload(const QString& fileName)
{
    const std::shared_ptr<Task> task = m_tasks.value(fileName);
    if (!task || task->paused || task->cancelled)
        return;
    // The flag is set before the transfer is closed, so an attempt woken by the closing finds it
    // and doesn't report an error.
    task->paused = true;
    task->close();
    if (const std::optional<DownloadProgress> latest = latestProgress(fileName)) {
        // Keeps the byte counts and fraction of the last event and changes only its status, so the
        // display stays where the download stopped.
        DownloadProgress paused = *latest;
        paused.status = DownloadStatus::paused;
        paused.errorMessage.reset();
        emitProgress(paused);
    }
}

// Also works with no attempt running, for instance to discard the part of an earlier session.
// Taking the Task out of the map at once lets a new start go ahead while the old attempt is still
// closing.
void ModelDownloadService::cancelDownload(const QString& fileName)
{
    if (const std::shared_ptr<Task> task = m_tasks.take(fileName)) {
        task->cancelled = true;
        task->close();
    }
    emitProgress({fileName, 0.0, 0, 0, DownloadStatus::cancelled, std::nullopt});
    QPointer<ModelDownloadService> self(this);
    // The pointer and the name are parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    startDetached([](QPointer<ModelDownloadService> self, QString fileName) -> QCoro::Task<> {
        try {
            if (!self)
                co_return;
            const QString path = co_await self->getPartFilePath(fileName);
            // A new attempt that already took the file keeps it.
            if (self && !self->m_writers.contains(fileName))
                QFile::remove(path);
        } catch (const std::exception&) {}
    }(self, fileName));
}

// Cancels first, so that no running attempt brings the model back after its removal. A model file
// that exists but can't be deleted throws; a missing one is no error.
QCoro::Task<> ModelDownloadService::deleteModel(QString fileName)
{
    cancelDownload(fileName);
    QPointer<ModelDownloadService> self(this);
    const QString modelPath = co_await getModelFilePath(fileName);
    const QString partPath = co_await getPartFilePath(fileName);
    if (!self)
        co_return;
    if (QFile::exists(modelPath) && !QFile::remove(modelPath))
        throw AppError(QStringLiteral("Could not delete %1").arg(modelPath));
    // While an attempt still holds the name, its partial file is left alone.
    if (!m_writers.contains(fileName))
        QFile::remove(partPath);
    // Comes last because the cancel above stored a "cancelled" event, which would otherwise remain
    // as the latest progress of a deleted model.
    m_latest.remove(fileName);
}

} // namespace tarvik

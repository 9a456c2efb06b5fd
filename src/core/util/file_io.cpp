#include "core/util/file_io.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>
#include <optional>

namespace tarvik {

namespace {
QThreadPool& writerPool()
{
    // One thread: background writes run strictly in submission order.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}
} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw IoError(QStringLiteral("Cannot create directory %1").arg(info.absolutePath()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw IoError(QStringLiteral("Cannot open %1 for writing: %2").arg(path, file.errorString()));
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        throw IoError(QStringLiteral("Cannot save %1: %2").arg(path, file.errorString()));
}

QCoro::Task<> writeFileAtomicallyInBackground(QString path, QByteArray data)
{
    auto future = QtConcurrent::run(&writerPool(), [path, data]() -> QString {
        try {
            writeFileAtomically(path, data);
            return {};
        } catch (const IoError& e) {
            return e.message().isEmpty() ? QStringLiteral("write failed") : e.message();
        }
    });
    const QString failure = co_await future;
    if (!failure.isEmpty())
        throw IoError(failure);
}

QCoro::Task<> writeFileAtomicallyInBackground(QString path, std::function<QByteArray()> produce)
{
    auto future = QtConcurrent::run(&writerPool(), [path, produce = std::move(produce)]() -> QString {
        try {
            writeFileAtomically(path, produce());
            return {};
        } catch (const IoError& e) {
            return e.message().isEmpty() ? QStringLiteral("write failed") : e.message();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    });
    const QString failure = co_await future;
    if (!failure.isEmpty())
        throw IoError(failure);
}

QCoro::Task<> removeFileInBackground(QString path)
{
    auto future = QtConcurrent::run(&writerPool(), [path]() -> QString {
        try {
            removeFileIfExists(path);
            return {};
        } catch (const IoError& e) {
            return e.message();
        }
    });
    const QString failure = co_await future;
    if (!failure.isEmpty())
        throw IoError(failure);
}

void waitForBackgroundWrites()
{
    writerPool().waitForDone();
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

void removeFileIfExists(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove())
        throw IoError(QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
}

} // namespace tarvik

#include "core/util/file_io.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless released.
struct TemporaryFile {
    int fd = -1;
    QByteArray path;
    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
};

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir))
        throw IoError(QStringLiteral("Cannot create directory %1").arg(dir));
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());

    // Written with plain system calls so that every failure is seen: a
    // buffered save file can hit a full disk in its final flush and still
    // rename the empty temporary over the good file.
    TemporaryFile temp;
    temp.path = target + ".tmp-XXXXXX";
    temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
    if (temp.fd < 0) {
        const int error = errno;
        temp.path.clear();
        throw IoError(QStringLiteral("Cannot create a file in %1: %2").arg(dir, systemError(error)));
    }
    // The new file takes the old one's permissions, or the usual ones for a
    // new file (mkostemp creates it private).
    struct stat old {};
    mode_t mode = 0;
    if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(temp.fd, mode) != 0) {
        const int error = errno;
        throw IoError(QStringLiteral("Cannot save %1: %2").arg(path, systemError(error)));
    }
    const char* bytes = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(temp.fd, bytes, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(error)));
        }
        bytes += n;
        left -= n;
    }
    if (::fsync(temp.fd) != 0) {
        const int error = errno;
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(error)));
    }
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(error)));
    }
    // rename() replaces the name itself: a symbolic link at the target is
    // replaced by the file, and whatever it pointed to is left untouched.
    if (::rename(temp.path.constData(), target.constData()) != 0) {
        const int error = errno;
        throw IoError(QStringLiteral("Cannot save %1: %2").arg(path, systemError(error)));
    }
    temp.path.clear();
    // The rename itself reaches the disk with the directory.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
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
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isSymLink()) {
        // A store file that points outside its own folder is not ours to
        // read (and the next save replaces the link, not its target).
        const QString folder = QDir(info.absolutePath()).canonicalPath();
        const QString target = info.canonicalFilePath();
        if (target.isEmpty() || folder.isEmpty() || !target.startsWith(folder + QLatin1Char('/')))
            throw IoError(QStringLiteral("%1 is a link to %2, outside its folder; it was not read")
                              .arg(path, info.symLinkTarget()));
    }
    QFile file(path);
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

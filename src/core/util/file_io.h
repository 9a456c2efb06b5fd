#pragma once

#include <functional>

#include "core/error/app_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tarvik {

class IoError : public AppError {
public:
    using AppError::AppError;
};

// Replaces the file's contents atomically: the data goes to a temporary file in
// the same directory, is flushed to disk and renamed over the target, so a
// crash mid-write leaves either the old or the new file, never half of one.
// A write or flush that fails (a full disk, a file size limit) throws IoError
// and leaves the old file as it was. A symbolic link at `path` is replaced by
// the new file; its target is never written. Creates missing parent
// directories.
void writeFileAtomically(const QString& path, const QByteArray& data);

// The same on a background thread. Writes started from the UI thread are run
// one at a time in the order they were started, so a later write is never
// overtaken by an earlier one. Throws IoError on completion.
QCoro::Task<> writeFileAtomicallyInBackground(QString path, QByteArray data);
// The same, with the contents produced on the writer thread too (encoding a
// large file costs the UI thread nothing). `produce` must only use what it
// owns: copies, or implicitly shared values it does not modify.
QCoro::Task<> writeFileAtomicallyInBackground(QString path, std::function<QByteArray()> produce);

// Removes the file on the same background queue as the writes, so it cannot
// be overtaken by (or overtake) a write started before or after it.
QCoro::Task<> removeFileInBackground(QString path);

// Blocks until every background write started so far has finished.
void waitForBackgroundWrites();

// Whole file, or empty when there is none; throws IoError when it cannot be
// read, or when it is a symbolic link to something outside its own folder.
QByteArray readWholeFile(const QString& path);

// Removes the file when it exists; throws IoError when that fails.
void removeFileIfExists(const QString& path);

} // namespace tarvik

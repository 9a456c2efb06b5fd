#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tarvik {

struct GgufLayoutResult;

// The layout a GGUF file's header describes: where the tensor data starts
// and where it ends. A file is whole when its size is exactly `fileSize`
// (the data's end, padded to the alignment only if the writer padded it).
// Read from the header alone, so a downloaded file can be checked without
// loading it.
struct GgufLayout {
    quint32 version = 0;
    quint64 tensorCount = 0;
    quint64 dataOffset = 0; // first byte of the tensor data
    quint64 dataEnd = 0;    // one past the last tensor's last byte

    // Reads the header through `read(offset, length)`, which returns the
    // bytes there (fewer at the end of the file). Gives the layout, or the
    // reason the header cannot be read (not GGUF, an unknown tensor type, a
    // count or size no real file has, a header cut short). Headers are
    // bounded: at most 64 MiB are read and at most a million entries.
    using Reader = std::function<QByteArray(quint64 offset, qint64 length)>;
    using Result = GgufLayoutResult;
    static Result read(const Reader& reader);
    static Result readFile(const QString& path);

    // The file of `size` bytes holds all the data (a writer may pad the end
    // to the alignment, no more).
    bool isComplete(quint64 size) const { return size >= dataEnd && size - dataEnd < alignment; }
    quint64 alignment = 32;
};

struct GgufLayoutResult {
    std::optional<GgufLayout> layout;
    QString problem;
};

} // namespace tarvik

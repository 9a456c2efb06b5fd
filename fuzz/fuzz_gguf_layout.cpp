// libFuzzer target: the GGUF header reader on any bytes, read as the
// download check reads a file (in blocks, the file ending where the input
// does).
#include "features/ai/domain/gguf_layout.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const tarvik::GgufLayout::Result r = tarvik::GgufLayout::read([&bytes](quint64 offset, qint64 length) {
        if (offset >= static_cast<quint64>(bytes.size()))
            return QByteArray();
        return bytes.mid(static_cast<qsizetype>(offset), length);
    });
    // A layout read is consistent: its data starts after the header, on the
    // alignment, and ends no earlier than it starts.
    if (r.layout && (r.layout->dataEnd < r.layout->dataOffset || r.layout->dataOffset % r.layout->alignment != 0))
        std::abort();
    if (!r.layout && r.problem.isEmpty())
        std::abort();
    return 0;
}

// libFuzzer target: a streamed chat reply as a server sends it. However the
// bytes are cut into pieces, the reader finds the same answer, the same
// events and the same skipped ones; nothing it holds grows past its bound.
#include "features/ai/domain/chat_stream_reader.h"

#include <cstdlib>

namespace {
tarvik::ChatStreamReader readInPieces(const char* data, qsizetype size, qsizetype step)
{
    tarvik::ChatStreamReader reader;
    for (qsizetype at = 0; at < size; at += step)
        reader.feed(QByteArrayView(data + at, std::min(step, size - at)));
    reader.finish();
    return reader;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses how small the pieces are.
    const qsizetype step = 1 + data[0] % 7;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const tarvik::ChatStreamReader whole = readInPieces(body, length, length + 1);
    const tarvik::ChatStreamReader pieces = readInPieces(body, length, step);
    if (whole.text() != pieces.text() || whole.events() != pieces.events()
        || whole.skippedEvents() != pieces.skippedEvents() || whole.isDone() != pieces.isDone()
        || whole.error() != pieces.error())
        std::abort();
    if (whole.text().size() > length)
        std::abort();
    return 0;
}

// libFuzzer target: remote output bytes in any chunking through the UTF-8
// chunk decoder and the context tracker (ANSI stripping, exit code and
// working directory patterns). Every text handed on must be valid UTF-16.
#include "core/util/utf8_chunk_decoder.h"
#include "features/terminal/domain/terminal_context.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvik::Utf8ChunkDecoder decoder;
    tarvik::TerminalContext context;
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is.
        const size_t len = std::min<size_t>(size - at - 1 + 1, 1 + data[at] % 64);
        const QByteArray piece(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(len));
        at += len;
        const QString text = decoder.add(piece);
        if (!text.isValidUtf16())
            std::abort();
        context.append(tarvik::TerminalContext::stripAnsi(text));
        if (!context.recentOutput().isValidUtf16())
            std::abort();
        (void)context.detectLastExitCode();
        (void)context.detectWorkingDirectory();
    }
    return 0;
}

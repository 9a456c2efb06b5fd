// libFuzzer target: remote output bytes in any chunking through the UTF-8
// chunk decoder, the control-string filter and the context tracker (ANSI
// stripping, exit code and working directory patterns, the shell's own
// OSC 7 / 133 reports), then into the text a
// model would get. Every text handed on must be valid UTF-16, and the
// model's text holds no control character but tab and line feed.
#include "core/util/utf8_chunk_decoder.h"
#include "features/ai/domain/session_context_packet.h"
#include "features/terminal/domain/control_string_filter.h"
#include "features/terminal/domain/password_prompt_detector.h"
#include "features/terminal/domain/shell_report.h"
#include "features/terminal/domain/terminal_context.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvik::Utf8ChunkDecoder decoder;
    tarvik::TerminalContext context;
    tarvik::ControlStringFilter filter;
    tarvik::PasswordPromptDetector prompts;
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is.
        const size_t len = std::min<size_t>(size - at - 1 + 1, 1 + data[at] % 64);
        const QByteArray piece(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(len));
        at += len;
        const QString text = decoder.add(piece);
        if (!text.isValidUtf16())
            std::abort();
        const QString kept = filter.filter(text);
        if (!kept.isValidUtf16() || kept.size() > text.size() + 1)
            std::abort();
        const QString plain = tarvik::TerminalContext::stripAnsi(kept);
        context.append(plain);
        if (const auto p = prompts.add(plain, QStringLiteral("alice")); p && p->line.size() > 161)
            std::abort();
        if (!context.recentOutput().isValidUtf16())
            std::abort();
        (void)context.detectLastExitCode();
        (void)context.detectWorkingDirectory();
        // What the shell says of itself: only OSC 7 and 133 strings, whole
        // and within the bound, and every report read is a usable one.
        for (const QString& report : filter.takeShellReports()) {
            if (report.size() > tarvik::ControlStringFilter::maxStringLength
                || !(report.startsWith(QLatin1String("7;")) || report.startsWith(QLatin1String("133;"))))
                std::abort();
            if (const auto r = tarvik::parseShellReport(report);
                r && r->kind == tarvik::ShellReport::Kind::directory && !r->directory.startsWith(QLatin1Char('/')))
                std::abort();
        }
    }
    const tarvik::AiContextPacket packet =
        tarvik::contextPacketFor({context.detectWorkingDirectory(), context.detectLastExitCode(),
                                  context.recentOutput(), QStringLiteral("u"), QStringLiteral("h")});
    for (const QChar c : packet.recentOutput + packet.workingDirectory) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7F || (u >= 0x80 && u < 0xA0))
            std::abort();
    }
    return 0;
}

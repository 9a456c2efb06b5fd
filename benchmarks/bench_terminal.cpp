// Throughput of the terminal feed path (UTF-8 decoder → emulator → context)
// on generated payloads at 80×24 and 200×60, and the cost of one full
// repaint of the view. Run with QT_QPA_PLATFORM=offscreen.
#include "core/util/utf8_chunk_decoder.h"
#include "features/terminal/domain/terminal_context.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>

using namespace tarvik;

namespace {
// The generators stop at the first line or cell that reaches this size, so a payload can be
// slightly longer.
constexpr qsizetype kPayload = 16 * 1024 * 1024;

QByteArray plainText()
{
    QByteArray out;
    int n = 0;
    while (out.size() < kPayload)
        out += "The quick brown fox jumps over the lazy dog, line " + QByteArray::number(n++) + "\r\n";
    return out;
}

QByteArray colourLogs()
{
    QByteArray out;
    int n = 0;
    // INFO and WARN carry a blank after the reset, so the level takes five columns as ERROR does.
    static const char* levels[] = {"\x1b[32mINFO\x1b[0m ", "\x1b[33mWARN\x1b[0m ", "\x1b[1;31mERROR\x1b[0m"};
    while (out.size() < kPayload) {
        out += "\x1b[2m2026-12-15T13:00:00.000Z\x1b[0m ";
        out += levels[n % 3];
        // The m after 208 ends the colour sequence; the visible text starts with "id=".
        out += " \x1b[36mservice.worker\x1b[0m request \x1b[38;5;208mid=" + QByteArray::number(n)
            + "\x1b[0m took \x1b[1m12ms\x1b[0m\r\n";
        ++n;
    }
    return out;
}

// Jumps to random cells and writes short coloured texts there, so the output moves the cursor
// instead of scrolling. cols has to be at least 11 for the column range to hold a value.
QByteArray cursorAddressing(int cols, int rows)
{
    QByteArray out;
    // A fixed seed makes the payload the same in each run, so results can be compared.
    QRandomGenerator rng(1);
    while (out.size() < kPayload) {
        // The upper bounds are exclusive. At 80 columns the start is 1 to 70, and "cell" with up
        // to five digits takes nine columns, so the text ends at column 78 at the latest and
        // doesn't wrap.
        out += "\x1b[" + QByteArray::number(rng.bounded(1, rows + 1)) + ';'
            + QByteArray::number(rng.bounded(1, cols - 9)) + "H\x1b[4" + QByteArray::number(rng.bounded(8)) + "mcell"
            + QByteArray::number(rng.bounded(100000));
    }
    return out;
}

// Mixes characters of one to four bytes in UTF-8, so the decoder can't get by on plain ASCII.
QByteArray utf8Text()
{
    QByteArray out;
    const QByteArray line =
        QStringLiteral("Grüße aus Köln — 東京の天気は晴れ — Ελληνικά — emoji \U0001F600 ok\r\n").toUtf8();
    while (out.size() < kPayload)
        out += line;
    return out;
}

// Feeds the payload in pieces, as a connection would deliver it, into a new emulator and context,
// so nothing is left over from the previous measurement. Setting them up is outside the clock. The
// result is in MiB/s (1048576 bytes).
double feedMBps(const QByteArray& payload, int cols, int rows)
{
    TerminalEmulator emulator([](const QByteArray&) {}, {}, {});
    emulator.resize(cols, rows);
    // One decoder for the whole loop, since a cut after 4096 bytes can fall inside a character
    // whose remaining bytes come with the next piece.
    Utf8ChunkDecoder decoder;
    TerminalContext context;
    QElapsedTimer t;
    t.start();
    for (qsizetype at = 0; at < payload.size(); at += 4096) {
        const QString text = decoder.add(payload.mid(at, 4096));
        emulator.write(text);
        context.append(TerminalContext::stripAnsi(text));
    }
    return payload.size() / 1048576.0 / (t.nsecsElapsed() / 1e9);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Built once, before the measurements. The cursor payload is made for 80x24, so at 200x60 it
    // stays within the upper left part of the screen.
    const QList<QPair<const char*, QByteArray>> payloads = {
        {"plain text", plainText()},
        {"colour logs", colourLogs()},
        {"cursor addressing", cursorAddressing(80, 24)},
        {"UTF-8 mixed", utf8Text()},
    };
    std::printf("Feed path (decoder -> emulator -> context), 4 KiB chunks, %lld MiB each\n",
                static_cast<long long>(kPayload / 1048576));
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{200, 60}}) {
        for (const auto& [name, data] : payloads)
            std::printf("  %3dx%-3d %-18s %7.1f MiB/s\n", cols, rows, name, feedMBps(data, cols, rows));
    }

    // Full repaint of a 200×60 screen of coloured text.
    TerminalEmulator emulator([](const QByteArray&) {}, {}, {});
    TerminalView view(&emulator);
    const QSizeF cell = view.cellSize();
    view.resize(qCeil(200 * cell.width()), qCeil(60 * cell.height()));
    view.show();
    QApplication::processEvents();
    const QByteArray logs = colourLogs().left(200 * 1024);
    emulator.writeBytes(logs);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    // One render before the clock starts, so first-time costs are not counted.
    view.render(&target);
    QElapsedTimer t;
    t.start();
    const int runs = 50;
    for (int i = 0; i < runs; ++i)
        view.render(&target);
    // The size is asked from the emulator, so the line shows what was really drawn. The time is
    // the average over the runs.
    std::printf("Full repaint %dx%d of colour logs: %.2f ms\n", emulator.columns(), emulator.visibleRows(),
                t.nsecsElapsed() / 1e6 / runs);
    // Worst case: every cell a different colour.
    QByteArray rainbow;
    // Each row is addressed directly, so full rows need no line break. The colour goes up by one
    // per cell: row 1 starts at 200, reaches 255 at column 55 and goes on with 0, so neighbours in
    // a row differ and can't be drawn as one run.
    for (int r = 0; r < 60; ++r) {
        rainbow += "\x1b[" + QByteArray::number(r + 1) + ";1H";
        for (int c = 0; c < 200; ++c)
            rainbow += "\x1b[38;5;" + QByteArray::number((r * 200 + c) % 256) + "m#";
    }
    emulator.writeBytes(rainbow);
    t.restart();
    for (int i = 0; i < runs; ++i)
        view.render(&target);
    std::printf("Full repaint %dx%d, every cell its own colour: %.2f ms\n", emulator.columns(), emulator.visibleRows(),
                t.nsecsElapsed() / 1e6 / runs);
    // Characters from fallback faces (CJK, Greek, emoji, accents).
    emulator.writeBytes("\x1b[0m\x1b[2J\x1b[H");
    // A line is about 87 bytes, so 6000 bytes are some 68 lines, enough to fill the 60 rows.
    emulator.writeBytes(utf8Text().left(60 * 100));
    t.restart();
    for (int i = 0; i < runs; ++i)
        view.render(&target);
    std::printf("Full repaint %dx%d of mixed-script text: %.2f ms\n", emulator.columns(), emulator.visibleRows(),
                t.nsecsElapsed() / 1e6 / runs);
    return 0;
}

// libFuzzer target: any bytes, as operations on one terminal emulator
// (remote output in any chunking, resizes, keys, mouse, paste, readers).
#include "terminal_emulator_ops.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray answers;
    bool answering = false;
    tarvik::TerminalEmulator emulator(
        [&answers, &answering](const QByteArray& out) {
            if (answering)
                answers += out;
        },
        nullptr, [](const QString&) {});
    tarvik::fuzz::runOperations(emulator, data, size, &answering);
    if (!tarvik::fuzz::answersAreSound(answers))
        std::abort();
    return 0;
}

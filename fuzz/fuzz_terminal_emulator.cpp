// libFuzzer target: any bytes, as operations on one terminal emulator
// (remote output in any chunking, resizes, keys, mouse, paste, readers).
#include "terminal_emulator_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvik::TerminalEmulator emulator([](const QByteArray&) {}, nullptr, [](const QString&) {});
    tarvik::fuzz::runOperations(emulator, data, size);
    return 0;
}

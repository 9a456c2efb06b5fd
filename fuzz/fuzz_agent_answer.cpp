// libFuzzer target: an ssh-agent's answer to the identities request, as the
// sign-in reads it before it lets libssh talk to the agent.
#include "features/terminal/data/ssh_agent_probe.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<quint32> count = tarvik::parseAgentIdentitiesAnswer(bytes);
    // Each identity takes at least two length fields: a count the answer
    // cannot hold was let through.
    if (count && static_cast<quint64>(*count) * 8 + 9 > static_cast<quint64>(size))
        std::abort();
    return 0;
}

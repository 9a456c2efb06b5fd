// libFuzzer target: port-forwarding rules as typed in the host form or read
// from a ~/.ssh/config. Every rule read writes back to a line that reads
// back as the same rule.
#include "features/connections/domain/port_forward.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList problems;
    const QList<tarvik::PortForward> rules = tarvik::parsePortForwards(text, &problems);
    for (const tarvik::PortForward& rule : rules) {
        const std::optional<tarvik::PortForward> again = tarvik::parsePortForward(tarvik::formatPortForward(rule));
        if (!again || !(*again == rule))
            std::abort();
        if (rule.bindPort < 0 || rule.bindPort > 65535)
            std::abort();
        if (rule.kind != tarvik::PortForward::Kind::dynamic && (rule.port < 1 || rule.port > 65535 || rule.host.isEmpty()))
            std::abort();
        (void)rule.describe();
        (void)rule.bindsBeyondLoopback();
    }
    if (tarvik::parsePortForwards(tarvik::formatPortForwards(rules)) != rules)
        std::abort();
    return 0;
}

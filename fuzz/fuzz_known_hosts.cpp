// libFuzzer target: a known_hosts file (the user's or the system's) read and
// matched against a host, as the host-key check does.
#include "features/terminal/domain/known_hosts.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const tarvik::KnownHostsFile file = tarvik::parseKnownHosts(bytes, QStringLiteral("fuzz"));
    for (const tarvik::KnownHostsLine& line : file.lines) {
        // Every line kept holds a key of the type it names.
        if (line.keyType.isEmpty() || line.keyBlob.size() < 4 + line.keyType.size())
            std::abort();
        tarvik::knownHostsNamesMatch(line.hosts, QStringLiteral("web.example.org"), 22);
        tarvik::knownHostsNamesMatch(line.hosts, QStringLiteral("10.0.0.1"), 2222);
    }
    const tarvik::OpenSshVerdict v = tarvik::judgeHostKey({file}, QStringLiteral("web.example.org"), 22,
                                                          QStringLiteral("ssh-ed25519"), QByteArray("key"));
    if (v.kind != tarvik::OpenSshVerdict::Kind::unknown && v.where.isEmpty())
        std::abort();
    return 0;
}

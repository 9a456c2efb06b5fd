// libFuzzer target: an OpenSSH client config (the user's own ~/.ssh/config,
// or a file it includes) read and resolved for every host it names.
#include "features/connections/domain/ssh_config.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString main = QStringLiteral("/home/fuzz/.ssh/config");
    // The input is also every file it includes, so Include loops are reached.
    tarvik::SshConfig config(
        main, QStringLiteral("/home/fuzz"), QStringLiteral("fuzz"),
        [bytes](const QString&, QString*) -> std::optional<QByteArray> { return bytes; },
        [main](const QString&) { return QStringList{main, QStringLiteral("/home/fuzz/.ssh/other")}; });
    const QStringList aliases = config.hostAliases();
    for (qsizetype i = 0; i < aliases.size() && i < 64; ++i) {
        const tarvik::SshConfigHost host = config.resolve(aliases[i]);
        if (host.hostName.isEmpty() && !aliases[i].isEmpty())
            std::abort();
        if (host.port && (*host.port < 1 || *host.port > 65535))
            std::abort();
    }
    config.resolve(QStringLiteral("fuzz-host"));
    return 0;
}

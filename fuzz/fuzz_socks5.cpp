// libFuzzer target: what a local program sends to a dynamic forward's
// SOCKS5 port, in pieces of the sizes the input chooses.
#include "features/terminal/domain/socks5_server.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvik::Socks5Server server;
    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 64);
        const QByteArray answer =
            server.feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(piece)));
        if (answer.size() > 12)
            std::abort();
        at += piece;
    }
    if (server.state() == tarvik::Socks5Server::State::connect
        && (server.port() < 1 || server.port() > 65535 || server.host().isEmpty()))
        std::abort();
    if (server.rest().size() > tarvik::Socks5Server::maxEarlyData)
        std::abort();
    return 0;
}

/*
 * Turns on the kernel's keep-alive probes for one socket and bounds how long sent data may stay
 * unacknowledged.
 */
#include "features/terminal/data/tcp_keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarvik {

bool TcpKeepAlive::enable(int fd)
{
    const int on = 1;
    const int idle = idleSeconds;
    const int interval = intervalSeconds;
    const int count = probes;
    const unsigned int userTimeout = unacknowledgedMs;
    bool ok = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // The call stands before `&& ok` so that an earlier failure does not short-circuit it: each
    // option is still tried, and one failure makes the result false.
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0 && ok;
    return ok;
}

} // namespace tarvik

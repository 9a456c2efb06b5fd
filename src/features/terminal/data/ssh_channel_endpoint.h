#pragma once

#include <QString>

#include <libssh/libssh.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarvik {

// What a connection's worker lends its channels: the session, and a way to
// run code on the owner's (UI) thread, in order with everything else the
// connection reports there.
struct SshChannelHost {
    ssh_session session = nullptr;
    std::function<void(std::function<void()>)> postToOwner;
    // Wakes the worker for another round (thread-safe).
    std::function<void()> wake;
    // Adds a channel made on the worker (a forward's accepted connection):
    // it is opened at once and joins the loop after this round.
    std::function<void(std::shared_ptr<class SshChannelEndpoint>)> adopt;
    // Where the server's connections to remote forwards are sorted out.
    std::shared_ptr<class SshRemoteForwardRouter> remoteForwards;
};

// One channel of an SSH connection (the shell, a forwarded agent, later
// forwards and file transfers). Every member runs on the connection's worker
// thread: each round the worker collects what the channels wait on, sleeps
// on all of it at once, then lets each channel move what is waiting each way
// without ever blocking, so one channel's peer that stops reading never
// holds up another.
class SshChannelEndpoint {
public:
    virtual ~SshChannelEndpoint() = default;

    // Opens the channel on the signed-in session. False with `error` set
    // when the server refuses it.
    virtual bool open(SshChannelHost& host, QString& error) = 0;
    // Local descriptors to wait on (a bridged socket); the SSH socket and
    // the worker's wake-up are the connection's own.
    virtual void addPollFds(std::vector<pollfd>& fds) const { (void)fds; }
    // False while this channel's reader is behind and the server should be
    // held back (the SSH window then throttles it).
    virtual bool wantsInput() const { return true; }
    // The longest the worker may sleep before this channel needs a round:
    // zero when it can move something now.
    virtual std::chrono::milliseconds nextRoundWithin() const { return std::chrono::milliseconds{1000}; }
    // One round; `ready` are this channel's own descriptors from
    // addPollFds, with what poll reported. False once the channel is done:
    // the connection then drops it.
    virtual bool pump(std::span<const pollfd> ready) = 0;
    // The transport ended under the channel: `lost` says why, nothing for
    // an orderly end (the connection was closed from this side).
    virtual void connectionEnded(const std::optional<QString>& lost) { (void)lost; }
    // Frees the libssh channel. The worker calls it when it drops the
    // channel and always before the session goes, since the owner may hold
    // the object longer; nothing else is called on the worker after it.
    virtual void release() = 0;
};

} // namespace tarvik

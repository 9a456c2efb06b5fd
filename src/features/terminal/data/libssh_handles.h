/*
 * Ties C handles from libssh and the address resolver to unique_ptr deleters, so leaving a scope
 * releases them. A unique_ptr skips its deleter when it holds null, so the deleters do no null
 * checks. The libssh handle types are themselves pointers, hence the remove_pointer_t in the
 * aliases.
 */
#pragma once

#include <libssh/libssh.h>
#include <netdb.h>

#include <memory>
#include <type_traits>

namespace tarvik {

// Owners for libssh's handles: each is released once, on every path. A
// channel must go before its session, so declare the session first.
struct SshSessionRelease {
    void operator()(ssh_session s) const
    {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
using SshSessionHandle = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionRelease>;

struct SshChannelRelease {
    void operator()(ssh_channel c) const
    {
        if (ssh_channel_is_open(c))
            ssh_channel_close(c);
        ssh_channel_free(c);
    }
};
using SshChannelHandle = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelRelease>;

struct SshKeyRelease {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyRelease>;

struct SshHashRelease {
    // libssh wants the address of the pointer so that it can null it; the parameter's own copy
    // serves for that.
    void operator()(unsigned char* hash) const { ssh_clean_pubkey_hash(&hash); }
};
using SshHashHandle = std::unique_ptr<unsigned char, SshHashRelease>;

struct SshTextRelease {
    void operator()(char* text) const { ssh_string_free_char(text); }
};
using SshTextHandle = std::unique_ptr<char, SshTextRelease>;

struct AddrInfoRelease {
    // Frees the entire linked list, so own only its head, not a later node.
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoHandle = std::unique_ptr<addrinfo, AddrInfoRelease>;

} // namespace tarvik

#pragma once

#include "features/connections/domain/connection_profile.h"
#include "features/connections/domain/ssh_config.h"

#include <optional>

namespace tarvik {

// A saved host made from one ~/.ssh/config alias. A new one is named after
// the alias; the first IdentityFile (with "~" and "%d" the home folder, "%u"
// the local user) makes it a key host, no IdentityFile an agent host, as
// OpenSSH would first ask the agent. A re-import of an alias updates the host
// saved from it: what the config sets replaces the old value, what it does
// not set stays as the app had it, and the name and saved secret are never
// touched. IdentityAgent becomes the host's agent socket. ServerAliveInterval becomes the keep-alive (cut to the form's
// largest value); ProxyJump becomes the host's jump hosts ("none": none).
ConnectionProfile profileFromSshConfig(const SshConfigHost& host, const QString& home, const QString& localUser,
                                       const std::optional<ConnectionProfile>& existing);

// The sentence the import sheet shows for what a host takes, e.g.
// "ops@web.example:2222 · key ~/.ssh/id_ed25519 · agent forwarding".
QString describeSshConfigHost(const SshConfigHost& host, const QString& localUser);

} // namespace tarvik

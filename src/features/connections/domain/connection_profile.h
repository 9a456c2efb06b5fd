#pragma once

#include "core/error/app_error.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarvik {

// `agent`: the keys of the user's running ssh-agent (SSH_AUTH_SOCK); the
// profile holds no key file and no password.
enum class AuthMethod { password, privateKey, agent };

QString authMethodName(AuthMethod method);

// A row that cannot be read as a profile.
class ProfileFormatError : public AppError {
public:
    using AppError::AppError;
};

// A saved SSH host. `password` is the account password (password auth) or the
// key passphrase (key auth); it is a secret: never logged, and at rest kept in
// the credential store, not the database.
struct ConnectionProfile {
    std::optional<qint64> id;
    QString name;
    QString host;
    int port = 22;
    QString username;
    AuthMethod authMethod = AuthMethod::password;
    QString password;
    QString privateKeyPath;
    int keepAliveSeconds = 0;
    // Lets the remote host use the local agent's keys while the session lasts.
    bool forwardAgent = false;
    // The agent socket for this host ("~/" allowed); empty: SSH_AUTH_SOCK.
    QString identityAgent;
    // The Host alias this profile was imported from out of ~/.ssh/config
    // (a later import updates the profile by it); empty when typed in.
    QString sshConfigAlias;
    // The hosts this one is reached through, in order, as OpenSSH's ProxyJump
    // writes them: saved host names or [user@]host[:port], comma-separated
    // (see resolveJumpHosts). Empty: connected directly.
    QString jumpHosts;
    // Port-forwarding rules, one per line (see parsePortForwards).
    QString portForwards;
    // What the assistant may do for this host: send the session's output
    // with a question, and use a cloud endpoint at all.
    bool sendOutputToModel = true;
    bool cloudAllowed = true;

    bool operator==(const ConnectionProfile&) const = default;

    // The database row form: id (integer or null), name, host, port, username,
    // auth_method, password, private_key_path, keep_alive_seconds,
    // forward_agent, ssh_config_alias, identity_agent, jump_hosts,
    // port_forwards, send_output_to_model, cloud_allowed.
    QVariantMap toMap() const;
    // Missing/null port → 22, keep-alive → 0, password/key path/alias/agent/jump hosts/forwards → "",
    // auth_method → password, forward_agent → off, send_output_to_model and cloud_allowed → on. An auth_method this
    // version does not know, or a wrong value type, throws ProfileFormatError:
    // such a row is never read as a password host.
    static ConnectionProfile fromMap(const QVariantMap& map);
    // Keys of the row form in column order.
    static const QStringList& mapKeys();

    // "<host>:<port>", the identity under which a host key is stored.
    QString serverIdentity() const { return host + QLatin1Char(':') + QString::number(port); }
};

} // namespace tarvik

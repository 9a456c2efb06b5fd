/*
 * Turns an exception into a short text for the user by testing its dynamic type. Authentication
 * and host key errors get fixed texts without the original message; a type not tested for falls
 * through to the general sentence.
 */
#include "features/terminal/domain/remote_pty_service.h"

namespace tarvik {

QString describeError(const std::exception& error)
{
    if (dynamic_cast<const SshAuthError*>(&error))
        return QStringLiteral("Authentication failed. Check the username and password or key.");
    if (dynamic_cast<const SshHostKeyError*>(&error))
        return QStringLiteral("Host key mismatch \u2014 a different server may be answering.");
    // The pointer form of the cast gives null instead of throwing when the type differs. An empty
    // target reads as "Cannot reach host: " and the message.
    if (auto* socket = dynamic_cast<const SshSocketError*>(&error))
        return QStringLiteral("Cannot reach ")
            + (socket->target().isEmpty() ? QStringLiteral("host") : socket->target()) + QStringLiteral(": ")
            + socket->message();
    if (dynamic_cast<const SshClientError*>(&error) || dynamic_cast<const SshStateError*>(&error))
        return QStringLiteral("SSH error: ") + errorText(error);
    return QStringLiteral("Connection failed: ") + errorText(error);
}

} // namespace tarvik

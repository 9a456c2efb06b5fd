#include "features/ai/domain/session_context_packet.h"

#include "core/util/control_characters.h"

namespace tarvik {

QString modelSafeText(const QString& text)
{
    return withoutControlCharacters(text);
}

AiContextPacket contextPacketFor(const SessionSnapshot& session)
{
    AiContextPacket packet;
    packet.workingDirectory = modelSafeText(session.workingDirectory.value_or(QString()));
    packet.lastExitCode = session.lastExitCode;
    packet.recentOutput = modelSafeText(session.recentOutput);
    packet.userAtHost = session.username + QLatin1Char('@') + session.host;
    return packet;
}

} // namespace tarvik

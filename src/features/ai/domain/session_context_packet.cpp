#include "features/ai/domain/session_context_packet.h"

namespace tarvik {

QString modelSafeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\t' || c == u'\n' || !(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)))
            out.append(ch);
    }
    return out;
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

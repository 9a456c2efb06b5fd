#pragma once

#include "features/ai/domain/ai_context_packet.h"

#include <optional>

namespace tarvik {

// What a terminal session knows about itself, as the packet needs it.
struct SessionSnapshot {
    std::optional<QString> workingDirectory;
    std::optional<int> lastExitCode;
    QString recentOutput;
    QString username;
    QString host;
};

// The packet for a question asked from a terminal session: working
// directory and exit status as the session's context detected them, the
// recent output, and "user@host". The texts go to a model: control
// characters other than tab and line feed are removed from them (escape
// sequences never reach the context; a bell or backspace would still be
// noise or a trick).
AiContextPacket contextPacketFor(const SessionSnapshot& session);

// Text as it may be sent to a model: tab and line feed kept, every other
// control character (C0, DEL, C1) removed.
QString modelSafeText(const QString& text);

} // namespace tarvik

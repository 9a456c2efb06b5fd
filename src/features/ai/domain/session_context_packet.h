#pragma once

#include "features/ai/domain/ai_context_packet.h"
#include "features/terminal/domain/terminal_context.h"

namespace tarvik {

// The packet for a question asked from a terminal session: working
// directory and exit status as the context detects them, the recent output,
// and "user@host". The output goes to a model: control characters other
// than tab and line feed are removed from it (escape sequences never reach
// the context; a bell or backspace would still be noise or a trick).
AiContextPacket contextPacketFor(const TerminalContext& context, const QString& username, const QString& host);

// Text as it may be sent to a model: tab and line feed kept, every other
// control character (C0, DEL, C1) removed.
QString modelSafeText(const QString& text);

} // namespace tarvik

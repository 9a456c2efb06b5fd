#pragma once

#include "features/ai/domain/ai_context_packet.h"

#include <QStringList>

namespace tarvik {

// Exactly five distinct quick questions picked from the packet's output.
QStringList suggestAiQuestions(const AiContextPacket& packet);
// Any of the patterns (case-insensitive) matches somewhere in the text.
bool anyMatch(const QString& text, const QStringList& patterns);

} // namespace tarvik

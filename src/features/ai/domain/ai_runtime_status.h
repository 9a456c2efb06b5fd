#pragma once

#include "features/ai/domain/ai_provider_config.h"

#include <QString>

#include <optional>

namespace tarvik {

// What the assistant is doing now, for the status chip and the dock.
struct AiRuntimeStatus {
    AiMode mode = AiMode::cloud;
    bool modelLoaded = false;
    bool busy = false;
    int queuePosition = 0;
    int queueLength = 0;
    int etaSeconds = 0;
    // Seconds since the request began (0 when idle).
    int elapsedSeconds = 0;
    std::optional<QString> errorMessage;

    bool operator==(const AiRuntimeStatus&) const = default;

    bool isError() const { return errorMessage && !errorMessage->trimmed().isEmpty(); }
    // busy, error, unloaded, loaded or idle (the first that applies).
    QString stateLabel() const;
    // "" when idle, "~<n>s" while busy, "waiting <n>s" once the estimate
    // has run out and the request still waits.
    QString queueText() const;
};

} // namespace tarvik

/*
 * Chooses the assistant dock's side and size from the space available.
 */
#include "features/terminal/presentation/terminal_assistant.h"

#include <algorithm>

namespace tarvik {

AssistantDockPlacement assistantDockPlacement(QSize available, bool systemKeyboardShown)
{
    if (available.width() >= 760)
        return {true, std::min(static_cast<int>(available.width() * 0.45), 380)};
    return {false, static_cast<int>(available.height() * (systemKeyboardShown ? 0.45 : 0.5))};
}

} // namespace tarvik

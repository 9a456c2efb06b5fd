#pragma once

#include "features/terminal/domain/terminal_settings.h"

#include <QCoroTask>

namespace tarvik {

// Where a terminal session reads its settings from (the settings feature's
// store in the app).
class TerminalSettingsSource {
public:
    virtual ~TerminalSettingsSource() = default;
    // Never fails: unreadable data gives the defaults.
    virtual QCoro::Task<TerminalSettings> load() = 0;
    // Stores the whole record (the keyboard choice made on the terminal
    // screen).
    virtual QCoro::Task<> save(TerminalSettings settings) = 0;
};

} // namespace tarvik

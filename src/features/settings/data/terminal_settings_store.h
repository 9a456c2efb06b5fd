#pragma once

#include "features/terminal/domain/terminal_settings_source.h"

#include <QCoroTask>

namespace tarvik {

// The terminal settings as one JSON text under "terminalSettings.v1".
class TerminalSettingsStore : public TerminalSettingsSource {
public:
    static inline const QString key = QStringLiteral("terminalSettings.v1");
    virtual ~TerminalSettingsStore() = default;
    // Never fails: absent, unreadable or malformed data gives the defaults
    // for the whole record.
    QCoro::Task<TerminalSettings> load() override;
    // Preference-store failures reach the caller.
    QCoro::Task<> save(TerminalSettings settings) override;
};

} // namespace tarvik

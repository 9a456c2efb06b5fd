#pragma once

#include "features/security/domain/security_settings.h"

#include <QCoroTask>

namespace tarvik {

// The security settings as one JSON text under "security.v1". Holds no state:
// every load reads the preferences store.
class SecuritySettingsStore {
public:
    static inline const QString key = QStringLiteral("security.v1");
    virtual ~SecuritySettingsStore() = default;
    // Stored data never fails this (the default record instead); only a
    // preferences store that cannot be reached does.
    virtual QCoro::Task<SecuritySettings> load();
    virtual QCoro::Task<> save(SecuritySettings settings);
};

} // namespace tarvik

#pragma once

#include "features/security/data/security_settings_store.h"

namespace tarvik::test {

// Security settings as the test sets them, without a preferences file.
class FixedSecuritySettings : public SecuritySettingsStore {
public:
    explicit FixedSecuritySettings(SecuritySettings s) : m_settings(s) {}
    QCoro::Task<SecuritySettings> load() override { co_return SecuritySettings(m_settings); }
    QCoro::Task<> save(SecuritySettings s) override
    {
        m_settings = s;
        co_return;
    }

private:
    SecuritySettings m_settings;
};

} // namespace tarvik::test

#pragma once

#include <QString>

namespace tarvik {

// The words the lock uses for what it checks. On a phone that is the
// fingerprint, face or device PIN; on a desktop it is the login password
// (checked through PAM), and the texts say so.
struct LockTexts {
    // Under the lock screen's Unlock button.
    QString hint;
    // The settings screen's "App lock" subtitle while the lock can be used.
    QString settingsSubtitle;
    // The settings screen's "Verify every insert" subtitle.
    QString verifyEachSubtitle;

    // The "App lock" subtitle while it cannot be used; `reason` is the
    // device's own (empty when it gave none).
    QString unavailable(const QString& reason) const;

    static LockTexts forPlatform(bool desktop);

private:
    bool m_desktop = false;
};

} // namespace tarvik

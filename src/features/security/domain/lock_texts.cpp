/*
 * Supplies the wording for the lock screen and the security settings, in a desktop and a phone
 * variant. The platform is chosen once in forPlatform, which fills the fixed texts and remembers
 * the choice for unavailable.
 */
#include "features/security/domain/lock_texts.h"

namespace tarvik {

LockTexts LockTexts::forPlatform(bool desktop)
{
    // A LockTexts built without this function has empty texts and answers unavailable with the
    // phone wording.
    LockTexts t;
    t.m_desktop = desktop;
    if (desktop) {
        t.hint = QStringLiteral("Uses your login password.");
        t.settingsSubtitle = QStringLiteral("Require your login password whenever the app comes back to the "
                                            "foreground. On by default \u2014 the app holds live terminal output "
                                            "and saved passwords.");
        t.verifyEachSubtitle = QStringLiteral("Ask for your login password before every single password insert, "
                                              "even when the app was just unlocked. Slower, harder to walk away "
                                              "from.");
    } else {
        t.hint = QStringLiteral("Uses your fingerprint, face or device PIN.");
        t.settingsSubtitle = QStringLiteral("Require your fingerprint, face or device PIN whenever the app comes "
                                            "back to the foreground. On by default \u2014 the app holds live "
                                            "terminal output and saved passwords.");
        t.verifyEachSubtitle = QStringLiteral("Ask for a fingerprint or device PIN before every single password "
                                              "insert, even when the app was just unlocked. Slower, harder to walk "
                                              "away from.");
    }
    return t;
}

QString LockTexts::unavailable(const QString& reason) const
{
    // The device's reason wins on both platforms. It is set into the middle of a sentence, so it
    // must be a clause without a full stop: "the account has no login password" gives
    // "Unavailable: the account has no login password, so the app cannot lock itself."
    if (!reason.isEmpty())
        return QStringLiteral("Unavailable: %1, so the app cannot lock itself.").arg(reason);
    if (m_desktop)
        return QStringLiteral("Unavailable: this computer cannot check your login password, so the app cannot lock "
                              "itself.");
    return QStringLiteral("Unavailable: this device has no screen lock, PIN or biometric set up, so the app cannot "
                          "lock itself.");
}

} // namespace tarvik

#pragma once

#include <QString>

namespace tarvik {

// Whether a local account has a login password that can be checked.
enum class AccountPassword {
    usable,  // a password hash is set
    none,    // empty: PAM refuses empty passwords, so nothing can be checked
    locked,  // "*", "!" or "!…": no password can ever match
    unknown, // could not be found out
};

// Finds out, without asking for the password and without a failed attempt
// in any log, whether an account has a password PAM can check. Blocking
// (it may run a small program): call it off the UI thread.
class AccountPasswordProbe {
public:
    virtual ~AccountPasswordProbe() = default;
    virtual AccountPassword check(const QString& user) = 0;
};

// The system's answer: the account's shadow entry where it is readable
// (root, or the shadow group), otherwise `passwd -S` (setuid, and it answers
// any user about their own account: P, NP or L), otherwise unknown.
class SystemAccountPasswordProbe : public AccountPasswordProbe {
public:
    struct Options {
        QString shadowFile = QStringLiteral("/etc/shadow");
        QString passwdProgram = QStringLiteral("/usr/bin/passwd");
        int timeoutMs = 3000;
    };
    SystemAccountPasswordProbe() = default;
    explicit SystemAccountPasswordProbe(Options options) : m_options(std::move(options)) {}

    AccountPassword check(const QString& user) override;

    // The password field of a shadow entry.
    static AccountPassword fromShadowField(const QString& field);
    // The status word of `passwd -S` output ("user P 2024-…").
    static AccountPassword fromPasswdStatus(const QString& output, const QString& user);

private:
    Options m_options;
};

} // namespace tarvik

#pragma once

#include "features/connections/domain/connection_profile.h"
#include "features/terminal/domain/password_prompt_detector.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace tarvik {

class Navigator;

enum class PasswordInsertChoice { insert, typeManually, dismiss };

// The offer to type the host's saved password at a recognised prompt: what
// was recognised, for which account (a warning when the prompt asks for
// another user), and the three choices. The password itself is never shown.
class PasswordInsertSheet : public QWidget {
    Q_OBJECT
public:
    PasswordInsertSheet(const ConnectionProfile& profile, const PasswordPrompt& prompt, bool biometricEveryInsert,
                        QWidget* parent = nullptr);

    static QString titleFor(PasswordPromptKind kind);
    // Opens the sheet over `navigator`; none when it was dismissed by a tap
    // outside or the back action.
    static QCoro::Task<std::optional<PasswordInsertChoice>> show(Navigator* navigator, ConnectionProfile profile,
                                                                 PasswordPrompt prompt, bool biometricEveryInsert);
};

} // namespace tarvik

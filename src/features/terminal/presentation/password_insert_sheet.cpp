/*
 * Builds the bottom sheet that offers a saved password at a recognised prompt, and reports which
 * choice was made. The constructor lays out the sheet from the profile and the prompt, adding the
 * mismatch, verification and missing-password notices only where they apply. Each button closes
 * the modal with its choice stored as an int, and show() waits for that result and converts it
 * back to the enum. The password is only tested for being empty here; it is neither displayed nor
 * passed on, so acting on the choice is left to the caller.
 */
#include "features/terminal/presentation/password_insert_sheet.h"

#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// Text here can come from the remote terminal or the saved profile. With PlainText, Qt does not
// guess at rich text, so markup in it appears as literal characters.
QLabel* plain(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

QString PasswordInsertSheet::titleFor(PasswordPromptKind kind)
{
    switch (kind) {
    case PasswordPromptKind::elevation: return QStringLiteral("Privilege escalation prompt");
    case PasswordPromptKind::userSwitch: return QStringLiteral("User switch prompt");
    case PasswordPromptKind::passphrase: return QStringLiteral("Key passphrase prompt");
    // Leaves the switch for the common title below, which also serves a value outside the listed
    // kinds.
    case PasswordPromptKind::generic: break;
    }
    return QStringLiteral("Password prompt");
}

PasswordInsertSheet::PasswordInsertSheet(const ConnectionProfile& profile, const PasswordPrompt& prompt,
                                         bool biometricEveryInsert, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PasswordInsertSheet"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 20);
    col->setSpacing(12);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    titleRow->addWidget(new MaterialIconWidget(QStringLiteral("lock_person"), 24, &AppColors::accent, this));
    QLabel* title = plain(titleFor(prompt.kind), this);
    title->setObjectName(QStringLiteral("PasswordInsertTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; background: transparent;"));
    titleRow->addWidget(title, 1);
    col->addLayout(titleRow);

    // The line as the prompt carries it, so the user can compare it with what the terminal shows
    // before choosing.
    QLabel* line = plain(prompt.line, this);
    line->setObjectName(QStringLiteral("PromptLine"));
    line->setFont(AppTokens::monospaceFont(12));
    line->setWordWrap(true);
    // The colours are written into the style sheet as names when the sheet is built, so it keeps
    // them until it is built again.
    line->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 8px 10px; background: %2;")
                            .arg(AppColors::border().name(), AppColors::bg().name()));
    col->addWidget(line);

    auto* account = new QHBoxLayout();
    account->setSpacing(8);
    // The icon and its object name both follow userMismatch, and so does the warning further down;
    // keep the three in step.
    auto* icon = prompt.userMismatch ? new MaterialIconWidget(QStringLiteral("warning"), 16, &AppColors::warning, this)
                                     : new MaterialIconWidget(QStringLiteral("dns"), 16, &AppColors::textMuted, this);
    icon->setObjectName(prompt.userMismatch ? QStringLiteral("MismatchIcon") : QStringLiteral("ServerIcon"));
    account->addWidget(icon);
    QLabel* who = plain(QStringLiteral("%1@%2:%3").arg(profile.username, profile.host).arg(profile.port), this);
    who->setObjectName(QStringLiteral("Account"));
    who->setFont(AppTokens::monospaceFont(12));
    account->addWidget(who, 1);
    // A fixed run of eight bullets, not derived from the password, so it gives no hint of its
    // length.
    QLabel* mask = plain(QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"), this);
    mask->setFont(AppTokens::monospaceFont(12));
    account->addWidget(mask);
    col->addLayout(account);

    if (prompt.userMismatch) {
        // The two-argument arg() fills both places in one pass, so a percent sequence inside the
        // prompt's user name is not taken for a placeholder. The name is optional, and an absent
        // one appears as empty quotes.
        QLabel* warn = plain(QStringLiteral("This prompt asks for \"%1\", not for %2. The saved login password may "
                                            "not work \u2014 type it yourself if in doubt.")
                                 .arg(prompt.user.value_or(QString()), profile.username),
                             this);
        warn->setObjectName(QStringLiteral("MismatchWarning"));
        warn->setWordWrap(true);
        warn->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(AppColors::warning().name()));
        col->addWidget(warn);
    }
    if (biometricEveryInsert) {
        QLabel* verify = plain(QStringLiteral("You will be asked to verify before the password is sent."), this);
        verify->setObjectName(QStringLiteral("VerifyNotice"));
        verify->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(AppColors::textMuted().name()));
        col->addWidget(verify);
    }
    // Decides both the notice and whether the insert button is enabled. Without a stored password
    // the other two choices still work.
    const bool hasPassword = !profile.password.isEmpty();
    if (!hasPassword) {
        QLabel* none = plain(QStringLiteral("No password is stored for this host."), this);
        none->setObjectName(QStringLiteral("NoPassword"));
        none->setStyleSheet(QStringLiteral("font-size: 11px;"));
        col->addWidget(none);
    }

    auto* insert = new GlyphPushButton(QStringLiteral("key"), QStringLiteral("Insert saved password"),
                                       QStringLiteral("filled"), 18, &AppColors::bg, this);
    insert->setObjectName(QStringLiteral("InsertSavedPassword"));
    insert->setEnabled(hasPassword);
    auto* manual = new GlyphPushButton(QStringLiteral("keyboard"), QStringLiteral("Type it myself"),
                                       QStringLiteral("outlined"), 18, &AppColors::textMuted, this);
    manual->setObjectName(QStringLiteral("TypeItMyself"));
    auto* later = new QPushButton(QStringLiteral("Not now"), this);
    later->setObjectName(QStringLiteral("NotNow"));
    later->setProperty("variant", QStringLiteral("text"));
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QPushButton* b : {static_cast<QPushButton*>(insert), static_cast<QPushButton*>(manual), later})
        col->addWidget(b);
    // The choice travels as a plain int because show() reads it back with toInt(); change both
    // ends together. Each connection below holds its own copy of this lambda, so it may outlive
    // the constructor's scope.
    const auto close = [this](PasswordInsertChoice choice) {
        if (Navigator* navigator = Navigator::of(this))
            navigator->closeModal(this, QVariant::fromValue(static_cast<int>(choice)));
    };
    connect(insert, &QPushButton::clicked, this, [close] { close(PasswordInsertChoice::insert); });
    connect(manual, &QPushButton::clicked, this, [close] { close(PasswordInsertChoice::typeManually); });
    connect(later, &QPushButton::clicked, this, [close] { close(PasswordInsertChoice::dismiss); });
}

// The profile and the prompt are taken by value because a coroutine's reference parameters could
// dangle once it is suspended. The navigator must not be null, as it is used without a check.
QCoro::Task<std::optional<PasswordInsertChoice>> PasswordInsertSheet::show(Navigator* navigator,
                                                                           ConnectionProfile profile,
                                                                           PasswordPrompt prompt,
                                                                           bool biometricEveryInsert)
{
    auto* sheet = new PasswordInsertSheet(profile, prompt, biometricEveryInsert);
    const QVariant result = co_await navigator->showBottomSheet(sheet);
    // An invalid result means that no button was pressed. "Not now" is different: it arrives as a
    // valid int and is returned as PasswordInsertChoice::dismiss, so callers have to handle both.
    if (!result.isValid())
        co_return std::nullopt;
    co_return static_cast<PasswordInsertChoice>(result.toInt());
}

} // namespace tarvik

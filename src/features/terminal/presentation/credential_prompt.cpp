/*
 * Asks the user for one secret and hands the answer back through the navigator that shows the form
 * as a modal. The constructor builds the title, an optional reason, the masked input, the checkbox
 * and two buttons. Connect and Return in the input both lead to submit(), which closes the modal
 * with a map of the text and the checkbox state, while Cancel closes it with no result. Nothing is
 * saved here: the checkbox merely reports a wish.
 */
#include "features/terminal/presentation/credential_prompt.h"

#include "core/presentation/navigator.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace tarvik {

CredentialPrompt::CredentialPrompt(Kind kind, const QString& target, const QString& reason, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CredentialPrompt"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 18);
    col->setSpacing(12);
    const bool password = kind == Kind::password;
    auto* title = new QLabel(password ? QStringLiteral("Password for %1").arg(target)
                                      : QStringLiteral("Passphrase for the key of %1").arg(target),
                             this);
    // The target is put into the text as given, so the format is fixed: by default QLabel would
    // guess and could draw a name with tags as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("DialogTitle"));
    title->setWordWrap(true);
    col->addWidget(title);
    if (!reason.isEmpty()) {
        auto* why = new QLabel(reason, this);
        why->setTextFormat(Qt::PlainText);
        why->setObjectName(QStringLiteral("CredentialPromptReason"));
        why->setWordWrap(true);
        why->setProperty("role", QStringLiteral("muted"));
        col->addWidget(why);
    }
    m_secret = new QLineEdit(this);
    m_secret->setObjectName(QStringLiteral("CredentialPromptInput"));
    m_secret->setEchoMode(QLineEdit::Password);
    // The echo mode hides the characters on screen; these hints also ask an input method not to
    // predict or store them.
    m_secret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_secret->setAccessibleName(password ? QStringLiteral("Password") : QStringLiteral("Key passphrase"));
    m_secret->setMinimumWidth(320);
    col->addWidget(m_secret);
    m_remember = new QCheckBox(QStringLiteral("Remember"), this);
    m_remember->setObjectName(QStringLiteral("CredentialPromptRemember"));
    m_remember->setToolTip(QStringLiteral("Save it with the host, in the system key ring"));
    col->addWidget(m_remember);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setProperty("variant", QStringLiteral("text"));
    m_connect = new QPushButton(QStringLiteral("Connect"), this);
    m_connect->setObjectName(QStringLiteral("CredentialPromptConnect"));
    m_connect->setProperty("variant", QStringLiteral("filled"));
    m_connect->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(m_connect);
    col->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto* nav = Navigator::of(this))
            nav->closeModal(this);
    });
    connect(m_connect, &QPushButton::clicked, this, &CredentialPrompt::submit);
    connect(m_secret, &QLineEdit::returnPressed, this, &CredentialPrompt::submit);
    // Focus given to the prompt as a whole lands in the input, so typing can start at once.
    setFocusProxy(m_secret);
}

void CredentialPrompt::submit()
{
    // With no navigator found, nothing closes and the typed text stays. An empty secret is passed
    // on like any other.
    if (auto* nav = Navigator::of(this))
        nav->closeModal(this,
                        QVariantMap{{QStringLiteral("secret"), m_secret->text()},
                                    {QStringLiteral("remember"), m_remember->isChecked()}});
}

} // namespace tarvik

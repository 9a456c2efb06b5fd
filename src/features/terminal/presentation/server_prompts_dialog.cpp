/*
 * Builds a form from the questions a server sends and returns the typed answers as the modal's
 * result. The constructor creates one line edit per prompt and appends it to m_inputs in the
 * server's order. That list then drives the movement from field to field on Enter, the initial
 * focus and the collection of answers in submit(). Continue, or Enter in the last field, submits;
 * Cancel closes the modal without answers.
 */
#include "features/terminal/presentation/server_prompts_dialog.h"

#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"
#include "core/util/control_characters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// Forces plain text, so markup sent by the server is shown literally and cannot style itself like
// the app's own text. The object name and the optional role are there for style sheets and
// lookups.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName, const QString& role = {})
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setObjectName(objectName);
    if (!role.isEmpty())
        l->setProperty("role", role);
    return l;
}
} // namespace

ServerPromptsDialog::ServerPromptsDialog(const ServerPrompts& q, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ServerPromptsDialog"));
    setMinimumWidth(420);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 18);
    col->setSpacing(12);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    titleRow->addWidget(new MaterialIconWidget(QStringLiteral("dns"), 24, &AppColors::accent, this));
    // Who asks comes first and is the app's own text; everything after it is
    // the server's (already plain: the worker strips control characters).
    titleRow->addWidget(plainLabel(QStringLiteral("The server %1 asks").arg(singleLineText(q.server)), this,
                                   QStringLiteral("DialogTitle")),
                        1);
    col->addLayout(titleRow);
    col->addWidget(plainLabel(QStringLiteral("These questions come from the remote server, not from Tarvik. Answer "
                                             "only if you expect them (a one-time code, the server's password)."),
                              this, QStringLiteral("ServerPromptsOrigin"), QStringLiteral("muted")));
    // The name and the instruction are optional, and an empty one adds no label and so no gap in
    // the column.
    if (!q.name.isEmpty())
        col->addWidget(plainLabel(singleLineText(q.name), this, QStringLiteral("ServerPromptsName"),
                                  QStringLiteral("titleMedium")));
    // Unlike the name, the instruction does not go through singleLineText, as it may be a longer
    // text; only invisible characters are taken out.
    if (!q.instruction.isEmpty())
        col->addWidget(plainLabel(withoutInvisibleCharacters(q.instruction), this,
                                  QStringLiteral("ServerPromptsInstruction"), QStringLiteral("body")));
    for (const ServerPrompts::Prompt& prompt : q.prompts) {
        // Cleaned before the emptiness test, so a prompt with nothing left after cleaning also
        // gets the "Answer" label and accessible name.
        const QString text = singleLineText(prompt.text);
        col->addWidget(plainLabel(text.isEmpty() ? QStringLiteral("Answer") : text, this,
                                  QStringLiteral("ServerPromptText"), QStringLiteral("bodySmall")));
        auto* input = new QLineEdit(this);
        input->setObjectName(QStringLiteral("ServerPromptInput"));
        input->setAccessibleName(text.isEmpty() ? QStringLiteral("Answer") : text);
        input->setMinimumWidth(320);
        // Besides masking the field, the hints ask an on-screen keyboard not to predict or store
        // what is typed.
        if (!prompt.echo) {
            input->setEchoMode(QLineEdit::Password);
            input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
        // Enter moves on to the next question, and answers from the last.
        connect(input, &QLineEdit::returnPressed, this, [this, input] {
            // The position is looked up when Enter is pressed, because m_inputs is still being
            // filled while the connections are made. With three prompts, Enter in the first (at 0)
            // focuses the second, while in the third (at 2) 3 < 3 is false and the form is
            // submitted.
            const qsizetype at = m_inputs.indexOf(input);
            if (at + 1 < m_inputs.size())
                m_inputs[at + 1]->setFocus(Qt::TabFocusReason);
            else
                submit();
        });
        // The order of appending is the order of the answers, so each prompt must add exactly one
        // field.
        m_inputs << input;
        col->addWidget(input);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("ServerPromptsCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    m_continue = new QPushButton(QStringLiteral("Continue"), this);
    m_continue->setObjectName(QStringLiteral("ServerPromptsContinue"));
    m_continue->setProperty("variant", QStringLiteral("filled"));
    // Not the default button: Enter in an answer moves on to the next one,
    // and the layer would otherwise press the default on every Enter.
    row->addWidget(cancel);
    row->addWidget(m_continue);
    col->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto* nav = Navigator::of(this))
            nav->closeModal(this);
    });
    connect(m_continue, &QPushButton::clicked, this, &ServerPromptsDialog::submit);
    // Focus given to the dialog goes to the first answer. A request may hold no prompts at all,
    // and then Continue takes the focus.
    if (!m_inputs.isEmpty())
        setFocusProxy(m_inputs.first());
    else
        setFocusProxy(m_continue);
}

// Empty fields are sent as empty strings rather than skipped, so answer i always belongs to prompt
// i. With no prompts the result is an empty list, which is still a valid QVariant and so differs
// from Cancel.
void ServerPromptsDialog::submit()
{
    QStringList answers;
    for (QLineEdit* input : m_inputs)
        answers << input->text();
    if (auto* nav = Navigator::of(this))
        nav->closeModal(this, answers);
}

} // namespace tarvik

/*
 * Shows one proposed command as a card and passes it to the terminal through callbacks supplied by
 * the owner. The constructor sanitizes the code once, and the danger check, display, copy, insert
 * and run all work from that one result. Insert and run are coroutines that may stop at a modal
 * confirmation, so they work on copies and check that the card still exists before they go on. The
 * callbacks may be empty, in which case the action does nothing.
 */
#include "features/ai/presentation/command_card.h"

#include "core/util/control_characters.h"

#include "core/async/fire_and_forget.h"
#include "core/platform/clipboard_service.h"
#include "core/presentation/navigator.h"
#include "core/presentation/selectable_text.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"
#include "features/ai/domain/ai_reply_segments.h"
#include "features/ai/domain/command_danger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// The code as it will be sent: monospace, selectable, wrapping anywhere so
// nothing hides past the card's edge (a command padded with blanks shows its
// tail on the next lines), and a very long one shown in part with
// "Show all".
QWidget* codeView(const QString& code, const QColor& color, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 6, 10, 6);
    auto* text = new LongText(code, box);
    text->setObjectName(QStringLiteral("CommandCode"));
    text->setFont(AppTokens::monospaceFont(12));
    // Sets the font on the inner widgets directly instead of relying on inheritance. Only children
    // that exist at this point are reached, so this has to follow the construction of the text.
    for (QWidget* w : text->findChildren<QWidget*>())
        w->setFont(AppTokens::monospaceFont(12));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    layout->addWidget(text);
    return box;
}
} // namespace

CommandCard::CommandCard(const QString& code, std::optional<QString> language, CommandActions actions, QWidget* parent)
    : QFrame(parent),
      m_code(sanitizeProposedCommand(code)),
      m_language(std::move(language)),
      m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("CommandCard"));
    // The check must see the sanitized text, since that is what would be executed; a verdict on
    // the raw argument could be about a different command.
    m_dangerous = isDangerousCommand(m_code);
    m_runnable = isRunnableLanguage(m_language);
    const QColor tone = m_dangerous ? AppColors::danger() : AppColors::accent();
    // The selector names the card itself, because a bare QFrame rule would also draw the border
    // around child frames and labels.
    setStyleSheet(QStringLiteral("#CommandCard { border: 1px solid %1; border-radius: 8px; background: %2; }")
                      .arg(tone.name(), AppColors::surface().name()));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(10, 4, 4, 4);
    header->addWidget(new MaterialIconWidget(m_dangerous ? QStringLiteral("warning") : QStringLiteral("terminal"), 16,
                                             m_dangerous ? &AppColors::danger : &AppColors::accent, this));
    // A missing or blank language falls back to a general tag, so the header is not left without a
    // label.
    const QString tag =
        m_language && !m_language->trimmed().isEmpty() ? m_language->toUpper() : QStringLiteral("COMMAND");
    auto* tagLabel = new QLabel(this);
    tagLabel->setObjectName(QStringLiteral("CommandTag"));
    // The tag comes from the reply, so it is shown as plain text; otherwise QLabel could interpret
    // markup in it.
    tagLabel->setTextFormat(Qt::PlainText);
    tagLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700;").arg(tone.name()));
    // With the Ignored policy the label's own width does not count in the layout, so a long tag
    // cannot force the card wider. The text is also cut at 220 pixels, with the whole tag kept in
    // the tooltip.
    tagLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tagLabel->setText(tagLabel->fontMetrics().elidedText(tag, Qt::ElideRight, 220));
    tagLabel->setToolTip(tag);
    header->addWidget(tagLabel, 1);
    QToolButton* copyButton = makeIconButton(QStringLiteral("content_copy"), QStringLiteral("Copy"), 16, this);
    connect(copyButton, &QToolButton::clicked, this, &CommandCard::copy);
    header->addWidget(copyButton);
    col->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppColors::border().name()));
    col->addWidget(divider);

    if (m_dangerous) {
        // dangerReason has to return a phrase that reads well both here, after the colon, and in
        // run(), after "This command".
        auto* note = new QLabel(QStringLiteral("Destructive: ") + dangerReason(m_code)
                                    + QStringLiteral(" \u2014 verify before running."),
                                this);
        note->setObjectName(QStringLiteral("DangerNote"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setStyleSheet(
            QStringLiteral("color: %1; background: %2; padding: 6px 10px; font-size: 12px;")
                .arg(AppColors::danger().name(), withAlpha(AppColors::danger(), 30).name(QColor::HexArgb)));
        col->addWidget(note);
    }

    // Tests the raw argument and not m_code: the note says that sanitizing changed something, and
    // in m_code the hidden characters already stand as visible escapes.
    if (hasHiddenCharacters(code)) {
        auto* hidden = new QLabel(QStringLiteral("Hidden characters in this command are shown as escapes (\\x1B, "
                                                 "\\u{202E}) and are typed as shown."),
                                  this);
        hidden->setObjectName(QStringLiteral("HiddenCharactersNote"));
        hidden->setTextFormat(Qt::PlainText);
        hidden->setWordWrap(true);
        hidden->setStyleSheet(QStringLiteral("color: %1; padding: 6px 10px 0 10px; font-size: 12px;")
                                  .arg(AppColors::warning().name()));
        col->addWidget(hidden);
    }

    col->addWidget(codeView(m_code, AppColors::text(), this));

    // Being runnable only decides whether the buttons exist. insert() and run() do not check it
    // themselves, so other callers must ask isRunnable() first.
    if (m_runnable) {
        auto* buttons = new QHBoxLayout();
        buttons->setContentsMargins(10, 4, 10, 0);
        auto* insertButton = new QPushButton(QStringLiteral("Insert"), this);
        insertButton->setObjectName(QStringLiteral("InsertButton"));
        insertButton->setProperty("variant", QStringLiteral("outlined"));
        auto* runButton = new QPushButton(QStringLiteral("Run"), this);
        runButton->setObjectName(QStringLiteral("RunButton"));
        runButton->setProperty("variant", QStringLiteral("filled"));
        // The click handler cannot await, so the coroutine is started detached and may still be
        // waiting for an answer when the card is destroyed.
        connect(insertButton, &QPushButton::clicked, this, [this] { startDetached(insert()); });
        connect(runButton, &QPushButton::clicked, this, [this] { startDetached(run()); });
        buttons->addWidget(insertButton, 1);
        buttons->addWidget(runButton, 1);
        col->addLayout(buttons);
    }
}

void CommandCard::copy()
{
    // Copies the sanitized text, the same that is displayed and sent. The copy happens even where
    // no Navigator is found; only the message is then left out.
    clipboardService()->setText(m_code);
    if (Navigator* nav = Navigator::of(this))
        nav->showSnackBar({QStringLiteral("Copied to clipboard"), std::nullopt, {}, {}, 4000});
}

QCoro::Task<> CommandCard::insert()
{
    // The dialog can stay open while the reply view is rebuilt and this card deleted. The guarded
    // pointer detects that, and the local copies keep the code and callbacks usable without
    // touching members after the wait.
    QPointer<CommandCard> self(this);
    const QString code = m_code;
    auto actions = m_actions;
    // Typing several lines into a shell that does not take pastes as one
    // block runs all but the last: that is a Run, and is confirmed as one.
    if (actions.insertWouldRun && actions.insertWouldRun(code)) {
        const bool go = co_await confirm(QStringLiteral("Insert runs these lines"),
                                         QStringLiteral("The remote shell takes this text as typed keys, so inserting "
                                                        "it runs every line but the last."),
                                         QStringLiteral("Insert anyway"));
        // A refusal and a vanished card end the same way: nothing is typed. Without the second
        // test, an answer given after the card is gone would still reach the terminal.
        if (!go || !self)
            co_return;
    }
    // Reached without a question when insertWouldRun is absent or answers false. The danger flag
    // plays no part here, because typed text that is not entered does not run yet.
    if (actions.onInsert)
        actions.onInsert(code);
}

QCoro::Task<> CommandCard::run()
{
    QPointer<CommandCard> self(this);
    const QString code = m_code;
    auto actions = m_actions;
    // Only a dangerous command is held back for an answer; others go straight to onRun. As in
    // insert(), the pointer and copies are taken before the wait because the card may be deleted
    // during it.
    if (m_dangerous) {
        const bool go = co_await confirm(QStringLiteral("Run destructive command?"),
                                         QStringLiteral("This command ") + dangerReason(code)
                                             + QStringLiteral(". It will be sent to the remote host and executed."),
                                         QStringLiteral("Run anyway"));
        if (!go || !self)
            co_return;
    }
    if (actions.onRun)
        actions.onRun(code);
}

// The texts are taken by value because a coroutine can outlive its caller's temporaries;
// references could dangle once it suspends.
QCoro::Task<bool> CommandCard::confirm(QString title, QString text, QString goLabel)
{
    // Without a Navigator the question cannot be shown, and that counts as a no, so a command
    // needing confirmation is not sent unasked.
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return false;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("CommandConfirm"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(24, 22, 24, 18);
    col->setSpacing(14);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(new MaterialIconWidget(QStringLiteral("warning"), 22, &AppColors::danger, content));
    auto* titleLabel = new QLabel(title, content);
    titleLabel->setObjectName(QStringLiteral("DialogTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleRow->addWidget(titleLabel, 1);
    col->addLayout(titleRow);
    auto* body = new QLabel(text, content);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    col->addWidget(body);
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("ConfirmCode"));
    box->setStyleSheet(
        QStringLiteral("#ConfirmCode { border: 1px solid %1; border-radius: 6px; }").arg(AppColors::danger().name()));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // Shows the very text that will be sent, in the danger colour. This is the last use of a
    // member in this coroutine; after the wait below only the answer is read, so the card may
    // disappear meanwhile.
    boxLayout->addWidget(codeView(m_code, AppColors::danger(), box));
    col->addWidget(box);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* go = new QPushButton(goLabel, content);
    go->setObjectName(QStringLiteral("ConfirmGo"));
    go->setProperty("variant", QStringLiteral("danger"));
    // Both button handlers capture the dialog content and not the card, and look up the Navigator
    // at click time, so the dialog can still be closed after the card is gone.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] {
        if (auto* n = Navigator::of(content))
            n->closeModal(content, false);
    });
    QObject::connect(go, &QPushButton::clicked, content, [content] {
        if (auto* n = Navigator::of(content))
            n->closeModal(content, true);
    });
    row->addWidget(cancel);
    row->addWidget(go);
    col->addLayout(row);
    ModalOptions options;
    options.barrierDismissible = true; // a tap outside answers no
    const QVariant answer = co_await nav->showDialog(content, options);
    // A dialog closed without a value yields an invalid QVariant, which is read as a no; only an
    // explicit true from the go button lets the action continue.
    co_return answer.isValid() && answer.toBool();
}

} // namespace tarvik

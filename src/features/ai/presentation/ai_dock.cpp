/*
 * Shows one thread of questions and answers next to a session and runs the requests that add to
 * it. A question from the prompt field, a chip or a follow-up button goes to ask(), which records
 * it in the shared conversation, calls the service and stores the reply or the error there. What
 * is on screen is built from the conversation: rebuild() and rebuildHistory() compare it with the
 * views already shown, and showPartial() feeds text that is still arriving. m_sending guards this
 * dock and the shared status guards against requests of other docks. The coroutines may outlast
 * the dock, so after a wait they test a QPointer before they use members again.
 */
#include "features/ai/presentation/ai_dock.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/error/app_error.h"
#include "core/logging/app_log.h"
#include "core/platform/clipboard_service.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/presentation/selectable_text.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"
#include "core/util/control_characters.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/ai_conversation_controller.h"
#include "features/ai/data/ai_status_controller.h"
#include "features/ai/domain/ai_reply_segments.h"
#include "features/ai/domain/ai_suggestions.h"
#include "features/ai/presentation/request_preview.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// Plain text that wraps, optionally named.
QLabel* wrappedLabel(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* label = new QLabel(text, parent);
    // Without a fixed format QLabel guesses from the content, and a note or state text that holds
    // tags would be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// The prompt field: one to three lines; Enter asks, Shift+Enter breaks the line.
class PromptEdit : public QPlainTextEdit {
public:
    // submit is called on Enter even when the field is blank; the callback decides whether there
    // is anything to send, as ask() does.
    explicit PromptEdit(std::function<void()> submit, QWidget* parent)
        : QPlainTextEdit(parent),
          m_submit(std::move(submit))
    {
        setObjectName(QStringLiteral("AiPrompt"));
        // A compact field: the app's inputs are padded for forms.
        setStyleSheet(QStringLiteral("#AiPrompt { padding: 3px 6px; }"));
        setPlaceholderText(QStringLiteral("Ask the AI\u2026"));
        // Tab moves on to the buttons beside the field instead of putting a tab character into the
        // question.
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        QPalette pal = palette();
        pal.setColor(QPalette::PlaceholderText, AppColors::textFaint());
        setPalette(pal);
        // textChanged covers typing, pasting and setPlainText() alike. The direct call after it
        // gives the still empty field its height, as no signal has come yet.
        connect(this, &QPlainTextEdit::textChanged, this, &PromptEdit::fit);
        fit();
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // Enter has to be caught before the base class sees it, or it would break the line as
        // well. The keypad's Enter is a key of its own and counts too.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
            e->accept();
            m_submit();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

private:
    void fit()
    {
        // The layout of a QPlainTextEdit gives the document's height in lines, wrapped ones
        // included, not in pixels, so it can be clamped directly. Five lines give wanted = 5 and
        // lines = 3 with a scroll bar; two give 2 and none.
        const int wanted = static_cast<int>(document()->size().height());
        const int lines = std::clamp(wanted, 1, 3);
        // Past three lines the field scrolls; up to three it grows.
        setVerticalScrollBarPolicy(wanted > 3 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        const int line = fontMetrics().lineSpacing();
        // The text lines plus what surrounds them: the document margin above and below, the 3 px
        // padding of the style sheet twice, and 4 px more. With a line spacing of 16 and a margin
        // of 4, two lines come to 32 + 8 + 6 + 4 = 50. A change of the padding in the constructor
        // has to be made here too.
        setFixedHeight(lines * line + 2 * static_cast<int>(document()->documentMargin()) + 2 * 3 + 2 * 1 + 2);
    }
    std::function<void()> m_submit;
};

// One part of an answer: prose as plain text, or a command card.
QWidget* replyPartView(const AiReplySegment& segment, const CommandActions& commands, QWidget* parent)
{
    if (const auto* code = std::get_if<AiReplyCode>(&segment))
        return new CommandCard(code->code, code->language, commands, parent);
    // std::get throws when the segment holds anything else, so a further kind of segment needs its
    // own branch above this line.
    auto* prose = new LongText(std::get<AiReplyText>(segment).text, parent);
    prose->setObjectName(QStringLiteral("AnswerProse"));
    return prose;
}

// An answer while it arrives: the finished parts (prose, and command cards
// once their closing fence has come) built once each, and the part being
// written as plain text below them, replaced as it grows.
class StreamingAnswer : public QFrame {
public:
    // Characters of the unfinished part that are laid out at most. It bounds the cost of an update
    // when a single part grows very long.
    static constexpr qsizetype shownTail = 4000;

    StreamingAnswer(CommandActions commands, QWidget* parent) : QFrame(parent), m_commands(std::move(commands))
    {
        // showPartial() finds this widget by its object name and the style sheet selects by it, so
        // the name has to stay the same in all these places.
        setObjectName(QStringLiteral("StreamingAnswer"));
        setStyleSheet(QStringLiteral("#StreamingAnswer { background: %1; border: 1px solid %2; border-radius: 8px; }")
                          .arg(AppColors::surface().name(), AppColors::border().name()));
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(10, 6, 10, 10);
        col->setSpacing(8);
        auto* head = new QHBoxLayout();
        head->addWidget(new ProgressSpinner(12, this));
        auto* label = wrappedLabel(QStringLiteral("ANSWERING\u2026"), this);
        label->setStyleSheet(
            QStringLiteral("font-size: 11px; font-weight: 700; color: %1;").arg(AppColors::textMuted().name()));
        head->addWidget(label, 1);
        col->addLayout(head);
        // Finished parts have a layout of their own, so new ones are appended above the "more
        // parts" line and the tail without moving either in the column.
        m_parts = new QVBoxLayout();
        m_parts->setSpacing(8);
        col->addLayout(m_parts);
        m_more = wrappedLabel(QString(), this, QStringLiteral("StreamingMore"));
        m_more->setProperty("role", QStringLiteral("muted"));
        m_more->hide();
        col->addWidget(m_more);
        m_tail = wrappedLabel(QString(), this, QStringLiteral("StreamingTail"));
        m_tail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(m_tail);
    }

    void showSoFar(const QString& soFar)
    {
        // Takes the whole text so far, not the newest piece, and parses it afresh each time. The
        // widgets are kept from call to call, which relies on a finished part staying as it is
        // when more text follows.
        const AiPartialReply partial = parseAiPartialReply(soFar);
        const qsizetype finished = partial.finished.size();
        // Starts where the last call ended: with 2 parts built and 5 finished, only 2, 3 and 4 get
        // a widget. Parts past shownParts are counted below but not built.
        for (qsizetype i = m_built; i < std::min<qsizetype>(finished, AiDock::shownParts); ++i) {
            m_parts->addWidget(replyPartView(partial.finished.at(i), m_commands, this));
        }
        // The maximum keeps the count from falling if a later parse finds fewer finished parts; a
        // lower count would build the same parts a second time.
        m_built = std::max<qsizetype>(m_built, std::min<qsizetype>(finished, AiDock::shownParts));
        m_more->setVisible(finished > AiDock::shownParts);
        if (finished > AiDock::shownParts)
            m_more->setText(QStringLiteral("%1 more parts, shown when the answer is complete")
                                .arg(finished - AiDock::shownParts));
        QString tail = partial.tail;
        // The cut keeps the end, where the new words appear: of 4500 characters the first 500 give
        // way to an ellipsis.
        if (tail.size() > shownTail)
            tail = QStringLiteral("\u2026") + tail.right(shownTail);
        // The tail turns from prose to code and back as fences open and close, so the font is set
        // on each update and not once.
        m_tail->setFont(partial.tailIsCode ? AppTokens::monospaceFont(12) : font());
        m_tail->setText(partial.tailIsCode ? withVisibleEscapes(tail) : tail);
        m_tail->setVisible(!tail.isEmpty());
    }

private:
    CommandActions m_commands;
    QVBoxLayout* m_parts = nullptr;
    QLabel* m_more = nullptr;
    QLabel* m_tail = nullptr;
    // Finished parts that already have a widget in m_parts. It does not go down and does not pass
    // AiDock::shownParts.
    qsizetype m_built = 0;
};

// A quick question: sparkle and text (wrapping), a tap asks it.
class SuggestionChip : public QFrame {
public:
    SuggestionChip(const QString& text, std::function<void()> onTap, QWidget* parent)
        : QFrame(parent),
          m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("SuggestionChip"));
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("#SuggestionChip { border: 1px solid %1; border-radius: 14px; }")
                          .arg(AppColors::border().name()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 12, 5);
        row->addWidget(new MaterialIconWidget(QStringLiteral("auto_awesome"), 14, &AppColors::accent, this), 0,
                       Qt::AlignTop);
        m_label = wrappedLabel(text, this);
        row->addWidget(m_label, 1);
    }
    QString text() const { return m_label->text(); }

protected:
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (isEnabled())
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    QLabel* m_label;
};
} // namespace

// Widgets are made first, then the shared controllers are connected, and the first fill comes
// last: the rebuild and refresh methods use the widget members without testing them for null.
AiDock::AiDock(AiDockInputs inputs, QWidget* parent)
    : QWidget(parent),
      m_inputs(std::move(inputs)),
      m_service(locate<AiAssistantService>()),
      m_config(locate<AiConfigRepository>()),
      m_conversation(locate<AiConversationController>()),
      m_status(locate<AiStatusController>())
{
    setObjectName(QStringLiteral("AiDock"));
    // A QWidget subclass paints the background and borders of its style sheet only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#AiDock { background: %1; border-top: 1px solid %2; border-left: 1px solid %2; }")
                      .arg(AppColors::bgAlt().name(), AppColors::border().name()));
    // statusColor() and thinkingText() read this copy, so it must be there before anything is
    // shown.
    m_lastStatus = m_status->status();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 6, 6, 6);
    auto* title = wrappedLabel(QStringLiteral("AI ASSISTANT"), this, QStringLiteral("AiDockTitle"));
    title->setWordWrap(false);
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 700;").arg(AppColors::accent().name()));
    header->addWidget(title);
    m_stateLabel = wrappedLabel(QString(), this, QStringLiteral("AiDockState"));
    m_stateLabel->setWordWrap(false);
    // With the width ignored, a long state text cannot widen the dock; refreshHeader() shortens it
    // to the room it gets.
    m_stateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_stateLabel, 1);
    QToolButton* settings = makeIconButton(QStringLiteral("tune"), QStringLiteral("AI settings"), 18, this);
    settings->setVisible(static_cast<bool>(m_inputs.openSettings));
    connect(settings, &QToolButton::clicked, this, [this] {
        if (m_inputs.openSettings)
            m_inputs.openSettings();
    });
    m_clear = makeIconButton(QStringLiteral("delete_sweep"), QStringLiteral("Clear conversation"), 18, this);
    connect(m_clear, &QToolButton::clicked, this, &AiDock::clear);
    QToolButton* close = makeIconButton(QStringLiteral("close"), QStringLiteral("Close assistant"), 18, this);
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_inputs.onClose)
            m_inputs.onClose();
    });
    header->addWidget(settings);
    header->addWidget(m_clear);
    header->addWidget(close);
    col->addLayout(header);

    // Body: empty state or history.
    m_body = new QStackedWidget(this);
    auto* emptyScroll = new QScrollArea(m_body);
    emptyScroll->setWidgetResizable(true);
    emptyScroll->setFrameShape(QFrame::NoFrame);
    m_empty = new QWidget();
    m_empty->setObjectName(QStringLiteral("AiDockEmpty"));
    auto* emptyCol = new QVBoxLayout(m_empty);
    emptyCol->setContentsMargins(14, 10, 14, 10);
    emptyCol->setSpacing(10);
    auto* intro =
        wrappedLabel(QStringLiteral("The assistant answers with your live session as context \u2014 error "
                                    "explanations, command suggestions, output analysis. Suggestions adapt to "
                                    "your terminal state."),
                     m_empty);
    intro->setProperty("role", QStringLiteral("muted"));
    emptyCol->addWidget(intro);
    auto* quickRow = new QHBoxLayout();
    auto* quick = wrappedLabel(QStringLiteral("QUICK QUESTIONS"), m_empty);
    quick->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700;"));
    quickRow->addWidget(quick, 1);
    m_refresh = makeIconButton(QStringLiteral("refresh"), QStringLiteral("Refresh suggestions from the latest output"),
                               16, m_empty);
    // Suggestions are worked out when the chips are built, not as output arrives. This button,
    // clear() and the constructor are what bring them up to date.
    connect(m_refresh, &QToolButton::clicked, this, &AiDock::rebuildEmptyState);
    quickRow->addWidget(m_refresh);
    emptyCol->addLayout(quickRow);
    m_emptyChips = new QVBoxLayout();
    m_emptyChips->setSpacing(6);
    emptyCol->addLayout(m_emptyChips);
    emptyCol->addStretch(1);
    // The scroll area becomes the owner of m_empty, which was made without a parent.
    emptyScroll->setWidget(m_empty);
    // Added first, so the empty state is page 0 and the history below is page 1. rebuild(),
    // showEvent() and scrollToBottom() go by these numbers.
    m_body->addWidget(emptyScroll);
    m_historyScroll = new QScrollArea(m_body);
    m_historyScroll->setObjectName(QStringLiteral("AiDockHistory"));
    m_historyScroll->setWidgetResizable(true);
    m_historyScroll->setFrameShape(QFrame::NoFrame);
    m_historyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->addWidget(m_historyScroll);
    col->addWidget(m_body, 1);

    // The note only informs. The limits themselves are kept by packetForQuestion(), which drops
    // the output, and by ask(), which turns the question down in cloud mode.
    QStringList limits;
    if (!m_inputs.sendOutput)
        limits << QStringLiteral("Session output is not sent for this host.");
    if (!m_inputs.cloudAllowed)
        limits << QStringLiteral("The cloud endpoint is not allowed for this host.");
    if (!limits.isEmpty()) {
        auto* note = new QLabel(limits.join(QLatin1Char(' ')), this);
        note->setObjectName(QStringLiteral("AiDockHostLimits"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setProperty("role", QStringLiteral("muted"));
        note->setContentsMargins(12, 4, 12, 0);
        col->addWidget(note);
    }

    // The offer needs all four: a way to ask whether the shell reports, the answer that it does
    // not, a line to offer, and a callback that can insert it. This is checked once, while the
    // dock is built.
    if (m_inputs.shellReports && !m_inputs.shellReports() && !m_inputs.shellSnippet.isEmpty()
        && m_inputs.commands.onInsert) {
        auto* hint = new QWidget(this);
        hint->setObjectName(QStringLiteral("AiDockShellHint"));
        auto* row = new QHBoxLayout(hint);
        row->setContentsMargins(12, 2, 8, 0);
        auto* text = wrappedLabel(QStringLiteral("Exit status and folder are read from the output."), hint);
        text->setProperty("role", QStringLiteral("muted"));
        row->addWidget(text, 1);
        auto* offer = new QPushButton(QStringLiteral("Let the shell say\u2026"), hint);
        offer->setObjectName(QStringLiteral("ShellSnippetButton"));
        offer->setProperty("variant", QStringLiteral("text"));
        offer->setToolTip(QStringLiteral("Show a line for bash or zsh that reports them after each command"));
        connect(offer, &QPushButton::clicked, this, [this] { startDetached(offerShellSnippet()); });
        row->addWidget(offer);
        col->addWidget(hint);
    }

    // Prompt bar.
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(10, 6, 10, 8);
    // Enter and the send button both call ask() without arguments, which makes the field's text
    // the question.
    m_prompt = new PromptEdit([this] { startDetached(ask()); }, this);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, &AiDock::refreshSendButton);
    bar->addWidget(m_prompt, 1);
    m_preview = makeIconButton(QStringLiteral("visibility"), QStringLiteral("Show what the question will send"), 20,
                               this);
    m_preview->setObjectName(QStringLiteral("AiPreview"));
    connect(m_preview, &QToolButton::clicked, this, [this] { startDetached(showPreview()); });
    bar->addWidget(m_preview, 0, Qt::AlignBottom);
    m_send = makeIconButton(QStringLiteral("send"), QStringLiteral("Send"), 20, this);
    m_send->setObjectName(QStringLiteral("AiSend"));
    connect(m_send, &QToolButton::clicked, this, [this] { startDetached(ask()); });
    bar->addWidget(m_send, 0, Qt::AlignBottom);
    m_stopButton = makeIconButton(QStringLiteral("stop"), QStringLiteral("Stop the answer"), 20, this);
    m_stopButton->setObjectName(QStringLiteral("AiStop"));
    // Shares its place with the send button; refreshSendButton() shows one of the two, depending
    // on m_sending.
    m_stopButton->hide();
    connect(m_stopButton, &QToolButton::clicked, this, &AiDock::stop);
    bar->addWidget(m_stopButton, 0, Qt::AlignBottom);
    col->addLayout(bar);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("AiDockProgress"));
    // A range of 0 to 0 turns the bar into a busy indicator; how far an answer has come is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    m_progress->hide();
    col->addWidget(m_progress);

    connect(m_status.get(), &AiStatusController::changed, this, [this] {
        // The copy comes first, as the header and the thinking text are both made from it and not
        // from the controller.
        m_lastStatus = m_status->status();
        refreshHeader();
        refreshSendButton();
        // The countdown changes the thinking bubble only; a request of
        // another dock starting or ending shows or hides the follow-ups.
        if (m_thinking)
            m_thinking->setText(thinkingText());
        if (m_body->currentIndex() == 1)
            rebuildHistory();
    });
    connect(m_conversation.get(), &AiConversationController::changed, this, [this] {
        // The handler does not look at which thread changed. That costs little, since
        // rebuildHistory() leaves views alone that still match.
        rebuild();
        if (!m_conversation->threadView(m_inputs.threadKey).isEmpty())
            scrollToBottom();
    });
    connect(m_conversation.get(), &AiConversationController::partialChanged, this,
            [this](const AiExchange* exchange) {
                // Shown at once when nothing was shown for a while (the first
                // words of an answer), then at most every few frames: tokens
                // may come far faster than they can be laid out.
                const bool first = m_partialDirty.isEmpty();
                // The set holds an exchange once, however many tokens come for it. A set that is
                // not empty means a timer is already due, so only the first entry starts one.
                m_partialDirty.insert(exchange);
                if (!first)
                    return;
                // Waits for what is left of the interval. If it were 50 ms, text coming 20 ms
                // after the last showing would wait 30 ms, and text coming after 200 ms would wait
                // 0. Before anything was shown the interval counts as over, so the first words
                // wait 0 as well.
                const qint64 since = m_partialShown.isValid() ? m_partialShown.elapsed() : partialIntervalMs;
                QTimer::singleShot(std::max<qint64>(0, partialIntervalMs - since), this, [this] {
                    m_partialShown.start();
                    // Emptied before the showing starts, so a partial that arrives from now on
                    // finds an empty set and starts the next timer.
                    const QSet<const AiExchange*> dirty = std::exchange(m_partialDirty, {});
                    for (const AiExchange* e : dirty)
                        showPartial(e);
                });
            });
    connect(m_conversation.get(), &AiConversationController::saveFailed, this, [this](const QString& reason) {
        if (Navigator* nav = Navigator::of(this))
            nav->showSnackBar({QStringLiteral("Could not save the conversation: ") + reason, AppColors::danger(), {},
                               {}, 8000});
    });
    // Not waited for: the lines below show what the conversation holds now, and a later changed
    // signal builds the thread again.
    startDetached(m_conversation->init());
    rebuildEmptyState();
    rebuild();
    refreshHeader();
    refreshSendButton();
}

AiDock::~AiDock()
{
    // Only a request on this device is asked to end with its dock. One that went to a server or
    // the cloud runs on, and ask() stores its answer in the thread without the dock.
    if (m_onDevice)
        m_stop.request_stop();
}

void AiDock::stop()
{
    // This only asks. The request ends when the service acts on the token, and ask() then puts the
    // controls back; until then they stay as they are while sending.
    if (m_sending)
        m_stop.request_stop();
}

void AiDock::showPartial(const AiExchange* exchange)
{
    // The pointer is only compared until it matches an exchange that m_shown holds, so one no
    // longer shown here is not read.
    for (const ShownExchange& shown : m_shown) {
        if (shown.exchange.get() != exchange)
            continue;
        // The first words change the shape from waiting (4) to waiting with text (4 + 8 = 12), and
        // the thinking bubble has to give way to a StreamingAnswer. Later text leaves the shape at
        // 12 and goes into the existing widget.
        if (viewShape(shown.exchange) != shown.shape) {
            rebuildHistory();
        } else if (auto* streaming =
                       dynamic_cast<StreamingAnswer*>(shown.view->findChild<QWidget*>(QStringLiteral("StreamingAnswer")))) {
            QScrollBar* bar = m_historyScroll->verticalScrollBar();
            // Has to be read before the text grows, as a larger maximum would make a reader at the
            // end look scrolled up. The 4 px allow for a bar that stands just short of the end.
            // The move itself waits for the event loop, when the new height is known.
            const bool atEnd = bar->value() >= bar->maximum() - 4;
            streaming->showSoFar(exchange->partial);
            // Reading along: the newest text stays in view.
            if (atEnd)
                QTimer::singleShot(0, this, [bar] { bar->setValue(bar->maximum()); });
        }
        // rebuildHistory() may resize m_shown, so the loop must not go on after it.
        return;
    }
}

QString AiDock::promptText() const
{
    return m_prompt->toPlainText();
}

void AiDock::setPromptText(const QString& text)
{
    // Replaces what was typed. The textChanged signal that follows fits the height and updates the
    // send button.
    m_prompt->setPlainText(text);
    m_prompt->moveCursor(QTextCursor::End);
}

void AiDock::focusPrompt()
{
    m_prompt->setFocus(Qt::OtherFocusReason);
}

QString AiDock::thinkingText() const
{
    const QString queue = m_lastStatus.queueText();
    return queue.isEmpty() ? QStringLiteral("Thinking\u2026") : QStringLiteral("Thinking\u2026 ") + queue;
}

QColor AiDock::statusColor() const
{
    // The first match wins: an error comes before a model that is not loaded, and that before
    // busy. A local model that is not loaded thus shows the danger colour even while the status is
    // busy.
    const AiRuntimeStatus& s = m_lastStatus;
    if (s.isError())
        return AppColors::danger();
    if (s.mode == AiMode::local && !s.modelLoaded)
        return AppColors::danger();
    if (s.busy)
        return AppColors::warning();
    return s.mode == AiMode::cloud ? AppColors::accent() : AppColors::success();
}

void AiDock::refreshHeader()
{
    const QString label = m_lastStatus.stateLabel().toUpper();
    m_stateLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; padding-left: 8px;").arg(statusColor().name()));
    // The label may have next to no width before its first layout, so at least 40 px are assumed.
    // The tooltip keeps the whole text for when it is shortened.
    m_stateLabel->setText(
        m_stateLabel->fontMetrics().elidedText(label, Qt::ElideRight, std::max(40, m_stateLabel->width())));
    m_stateLabel->setToolTip(label);
}

void AiDock::refreshSendButton()
{
    // The controls here follow from m_sending and the typed text, so this method has to run after
    // each change of either. Blank text counts as none, just as ask() trims it.
    m_send->setEnabled(!m_sending && !promptText().trimmed().isEmpty());
    m_send->setVisible(!m_sending);
    m_stopButton->setVisible(m_sending);
    m_clear->setEnabled(!m_sending);
    m_refresh->setEnabled(!m_sending);
    for (auto* chip : m_empty->findChildren<SuggestionChip*>())
        chip->setEnabled(!m_sending);
    m_progress->setVisible(m_sending);
}

void AiDock::rebuild()
{
    // When the thread is empty the old history views stay behind page 0. The next question finds
    // that they no longer match and rebuildHistory() deletes them then.
    const bool empty = m_conversation->threadView(m_inputs.threadKey).isEmpty();
    m_body->setCurrentIndex(empty ? 0 : 1);
    if (!empty)
        rebuildHistory();
}

void AiDock::rebuildEmptyState()
{
    try {
        // Reading the context may throw. Two general questions then stand in, so the page still
        // has something to offer.
        m_suggestions = suggestAiQuestions(m_inputs.contextSource ? m_inputs.contextSource() : AiContextPacket{});
    } catch (const std::exception&) {
        m_suggestions = {QStringLiteral("Explain the last error"), QStringLiteral("Suggest a command")};
    }
    // takeAt() moves the remaining items up, so index 0 is taken until nothing is left. The item
    // does not own its widget, which is why both are deleted.
    while (QLayoutItem* item = m_emptyChips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& s : m_suggestions) {
        auto* chip = new SuggestionChip(
            s, [this, s] { startDetached(ask(s)); }, m_empty);
        chip->setEnabled(!m_sending);
        m_emptyChips->addWidget(chip);
    }
}

void AiDock::rebuildHistory()
{
    // Only what changed is built again: a new question adds one view, an
    // answer replaces its own exchange's view; the rest stays laid out.
    if (!m_historyContent) {
        m_historyContent = new QWidget();
        m_historyContent->setObjectName(QStringLiteral("AiDockHistoryContent"));
        m_historyColumn = new QVBoxLayout(m_historyContent);
        m_historyColumn->setContentsMargins(12, 10, 12, 10);
        m_historyColumn->setSpacing(10);
        // The stretch stays last: views are inserted at their own index in front of it, and it
        // keeps a short history at the top.
        m_historyColumn->addStretch(1);
        m_historyScroll->setWidget(m_historyContent);
    }
    const AiThread thread = m_conversation->threadView(m_inputs.threadKey);
    const qsizetype count = thread.size();
    for (qsizetype i = 0; i < count; ++i) {
        const int shape = viewShape(thread[i]);
        const auto at = static_cast<size_t>(i);
        // m_shown follows the thread index by index. With A and B shown and the thread at A, B, C,
        // the first two are skipped and C is added. If A was removed, index 0 holds B where A was
        // shown, and everything from there is built again.
        if (at < m_shown.size() && m_shown[at].exchange == thread[i] && m_shown[at].shape == shape)
            continue;
        if (at < m_shown.size() && m_shown[at].exchange != thread[i]) {
            // Another thread, or exchanges removed: everything from here on
            // is built again.
            for (size_t j = at; j < m_shown.size(); ++j)
                delete m_shown[j].view;
            // The list must shrink along with the deleted views, so that the test below takes the
            // inserting branch and does not replace a view that is gone.
            m_shown.resize(at);
        }
        QWidget* view = exchangeView(thread[i]);
        if (at < m_shown.size()) {
            // The same exchange in another shape: the new view takes the old one's place and its
            // neighbours keep theirs. The layout item and the view are separate objects, and both
            // are freed here.
            delete m_historyColumn->replaceWidget(m_shown[at].view, view);
            delete m_shown[at].view;
            m_shown[at] = {thread[i], view, shape};
        } else {
            // The views before this one fill places 0 to i - 1, so i lies just before the stretch.
            m_historyColumn->insertWidget(static_cast<int>(i), view);
            m_shown.push_back({thread[i], view, shape});
        }
    }
    // Reached with surplus views when the thread lost exchanges at its end: with 5 shown and 3
    // left, views 3 and 4 go.
    for (size_t j = static_cast<size_t>(count); j < m_shown.size(); ++j)
        delete m_shown[j].view;
    m_shown.resize(static_cast<size_t>(count));
    // "How?" and "What next?" only on the last answer, and not while a
    // request runs.
    const bool idle = !m_sending && !m_status->status().busy;
    // Goes through all views, since the answer that was last until now has to lose its buttons. Of
    // three views only the one at j = 2 may show them; if it holds no answer, none are shown.
    for (size_t j = 0; j < m_shown.size(); ++j)
        if (auto* followUps = m_shown[j].view->findChild<QWidget*>(QStringLiteral("FollowUps")))
            followUps->setVisible(idle && j + 1 == m_shown.size());
}

// Packs the four conditions into bits. A new question waits as 4, becomes 12 with its first words,
// and ends as 1 with a reply, or 9 if its partial text is still there. The length of the partial
// text is left out on purpose, or each token would build the view again. If exchangeView() comes
// to depend on something else that can change on its own, it needs a bit here too.
int AiDock::viewShape(const AiExchangePtr& exchange) const
{
    // Everything that decides how an exchange's view is built (the
    // follow-ups only show or hide).
    return (exchange->reply ? 1 : 0) | (exchange->error ? 2 : 0) | (m_conversation->isWaiting(exchange) ? 4 : 0)
        | (exchange->partial.isEmpty() ? 0 : 8);
}

// Builds the view for the exchange as it is now: the question first, then whichever of waiting,
// reply and error apply. With none of them the question stands alone. The view has no parent until
// rebuildHistory() puts it into the column.
QWidget* AiDock::exchangeView(const AiExchangePtr& exchange)
{
    auto* view = new QWidget();
    view->setObjectName(QStringLiteral("ExchangeView"));
    auto* col = new QVBoxLayout(view);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);

    auto* bubbleRow = new QHBoxLayout();
    // The stretch of 1 against 4 for the frame leaves about a fifth of the row free on the left,
    // some 80 of 400 px, and sets the question off to the right.
    bubbleRow->addStretch(1);
    auto* bubbleFrame = new QFrame(view);
    bubbleFrame->setObjectName(QStringLiteral("QuestionFrame"));
    bubbleFrame->setStyleSheet(QStringLiteral("#QuestionFrame { background: %1; border-radius: 10px; }")
                                   .arg(AppColors::surfaceElevated().name()));
    auto* bubbleLayout = new QVBoxLayout(bubbleFrame);
    bubbleLayout->setContentsMargins(10, 6, 10, 6);
    auto* bubble = new LongText(exchange->question, bubbleFrame);
    bubble->setObjectName(QStringLiteral("QuestionBubble"));
    bubbleLayout->addWidget(bubble);
    bubbleRow->addWidget(bubbleFrame, 4);
    col->addLayout(bubbleRow);

    if (exchange->isPending() && m_conversation->isWaiting(exchange) && !exchange->partial.isEmpty()) {
        auto* streaming = new StreamingAnswer(m_inputs.commands, view);
        // Filled at once, as the view may be built in the middle of an answer and should not stay
        // empty until the next words come.
        streaming->showSoFar(exchange->partial);
        col->addWidget(streaming);
    } else if (exchange->isPending() && m_conversation->isWaiting(exchange)) {
        auto* thinking = new QWidget(view);
        thinking->setObjectName(QStringLiteral("ThinkingBubble"));
        auto* row = new QHBoxLayout(thinking);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new ProgressSpinner(14, thinking));
        auto* label = wrappedLabel(thinkingText(), thinking);
        // Remembered so that a status change can update the countdown in place instead of building
        // the view again.
        m_thinking = label;
        label->setProperty("role", QStringLiteral("muted"));
        row->addWidget(label, 1);
        col->addWidget(thinking);
    }

    if (exchange->reply) {
        auto* card = new QFrame(view);
        card->setObjectName(QStringLiteral("AnswerCard"));
        card->setStyleSheet(QStringLiteral("#AnswerCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                .arg(AppColors::surface().name(), AppColors::border().name()));
        auto* cardCol = new QVBoxLayout(card);
        cardCol->setContentsMargins(10, 6, 10, 10);
        cardCol->setSpacing(8);
        auto* head = new QHBoxLayout();
        auto* answer = wrappedLabel(QStringLiteral("ANSWER"), card);
        answer->setStyleSheet(
            QStringLiteral("font-size: 11px; font-weight: 700; color: %1;").arg(AppColors::textMuted().name()));
        head->addWidget(answer, 1);
        QToolButton* copy = makeIconButton(QStringLiteral("content_copy"), QStringLiteral("Copy full reply"), 16, card);
        // The reply's text is made when copied, not for every view.
        connect(copy, &QToolButton::clicked, card, [card, held = exchange] {
            // held shares ownership of the exchange, so its reply can be read even if the
            // conversation has let go of it. With card as the context, the connection ends
            // together with the view.
            clipboardService()->setText(held->reply ? aiReplyToPlainText(*held->reply) : QString());
            if (Navigator* nav = Navigator::of(card))
                nav->showSnackBar({QStringLiteral("Full reply copied to clipboard"), std::nullopt, {}, {}, 4000});
        });
        head->addWidget(copy);
        if (exchange->sent) {
            QToolButton* sent = makeIconButton(QStringLiteral("upload"), QStringLiteral("What was sent for this answer"),
                                               16, card);
            sent->setObjectName(QStringLiteral("SentButton"));
            connect(sent, &QToolButton::clicked, this, [this, exchange] { showSent(exchange); });
            head->addWidget(sent);
        }
        cardCol->addLayout(head);
        // The parts of a reply are built up to a bound, the rest on demand:
        // a reply of thousands of parts costs the UI thread a screenful.
        auto* parts = new QVBoxLayout();
        parts->setSpacing(8);
        cardCol->addLayout(parts);
        const QList<AiReplySegment>& segments = *exchange->reply;
        // segments is captured by value, which copies the list and not the reference. The copy is
        // cheap because QList shares its data, and the button below can use it long after this
        // method has returned.
        auto addParts = [this, card, parts, segments](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                parts->addWidget(replyPartView(segments.at(i), m_inputs.commands, card));
        };
        // If shownParts were 40, a reply of 45 parts would build 0 to 39 here and offer "5 more
        // parts"; the click then builds 40 to 44. A shorter reply gets no button.
        const qsizetype first = std::min<qsizetype>(segments.size(), shownParts);
        addParts(0, first);
        if (first < segments.size()) {
            auto* rest = new QPushButton(
                QStringLiteral("Show the rest of the answer (%1 more parts)").arg(segments.size() - first), card);
            rest->setObjectName(QStringLiteral("ShowRestButton"));
            rest->setProperty("variant", QStringLiteral("text"));
            cardCol->addWidget(rest, 0, Qt::AlignLeft);
            connect(rest, &QPushButton::clicked, card, [rest, addParts, first, total = segments.size()] {
                addParts(first, total);
                // The button is still emitting clicked at this point, so its deletion has to wait
                // for the event loop.
                rest->deleteLater();
            });
        }
        // ask() passes a note when it keeps only part of an answer, to say why the text ends
        // there.
        if (exchange->note) {
            auto* note = wrappedLabel(*exchange->note, card, QStringLiteral("AnswerNote"));
            note->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(AppColors::warning().name()));
            cardCol->addWidget(note);
        }
        auto* followUpRow = new QWidget(card);
        followUpRow->setObjectName(QStringLiteral("FollowUps"));
        // Starts hidden; rebuildHistory() shows it when this is the last view and no request runs.
        followUpRow->hide();
        auto* followUps = new QHBoxLayout(followUpRow);
        followUps->setContentsMargins(0, 0, 0, 0);
        auto* how = new QPushButton(QStringLiteral("How?"), followUpRow);
        auto* next = new QPushButton(QStringLiteral("What next?"), followUpRow);
        for (auto* b : {how, next}) {
            b->setProperty("variant", QStringLiteral("outlined"));
            followUps->addWidget(b);
        }
        followUps->addStretch(1);
        connect(how, &QPushButton::clicked, this, [this, exchange] { startDetached(askHow(exchange)); });
        connect(next, &QPushButton::clicked, this, [this, exchange] { startDetached(askWhatNext(exchange)); });
        cardCol->addWidget(followUpRow);
        col->addWidget(card);
    }

    if (exchange->error) {
        auto* box = new QFrame(view);
        box->setObjectName(QStringLiteral("ErrorAnswer"));
        box->setStyleSheet(QStringLiteral("#ErrorAnswer { background: %1; border-radius: 8px; }")
                               .arg(withAlpha(AppColors::danger(), 30).name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 8, 10, 8);
        row->addWidget(new MaterialIconWidget(QStringLiteral("error_outline"), 18, &AppColors::danger, box), 0,
                       Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* text = new LongText(*exchange->error, box);
        text->setObjectName(QStringLiteral("ErrorText"));
        texts->addWidget(text);
        // What the server sent, whole, on demand.
        if (exchange->errorDetails && !exchange->errorDetails->trimmed().isEmpty()) {
            auto* toggle = new QPushButton(QStringLiteral("Details"), box);
            toggle->setObjectName(QStringLiteral("ErrorDetailsButton"));
            toggle->setProperty("variant", QStringLiteral("text"));
            texts->addWidget(toggle, 0, Qt::AlignLeft);
            // The handler keeps its own copy of the text, so it does not depend on the exchange
            // when the button is pressed later.
            const QString details = *exchange->errorDetails;
            connect(toggle, &QPushButton::clicked, box, [toggle, texts, box, details] {
                auto* shown = new LongText(details, box);
                shown->setObjectName(QStringLiteral("ErrorDetails"));
                // The layout hands back the old item; it is ours to free.
                delete texts->replaceWidget(toggle, shown);
                toggle->deleteLater();
            });
        }
        row->addLayout(texts, 1);
        col->addWidget(box);
    }
    return view;
}

// text is what the thread shows as the question, and prompt, when given, is what is sent in its
// place: a follow-up shows "How?" but sends a longer prompt. followUpOf tells the conversation
// which exchange the history is for. Without text the prompt field is read. The arguments are
// taken by value because they must last across the waits.
QCoro::Task<> AiDock::ask(std::optional<QString> text, std::optional<QString> prompt, AiExchangePtr followUpOf)
{
    const QString question = (text ? *text : promptText()).trimmed();
    if (question.isEmpty() || m_sending || m_status->status().busy)
        co_return;
    // Becomes null when the dock is destroyed, which can happen during either wait below.
    QPointer<AiDock> self(this);
    // Everything the request needs is held here: the dock may close while
    // it runs, and the status must still end.
    auto status = m_status;
    auto conversation = m_conversation;
    auto service = m_service;
    const QString key = m_inputs.threadKey;
    AiProviderConfig config;
    try {
        config = co_await m_config->load();
    } catch (const std::exception&) {
        // An unreadable configuration is the service's to report.
    }
    // Tested again, as another question may have started here or in another dock while the
    // configuration loaded. From this point to m_sending = true there is no further wait in which
    // one could come between.
    if (!self || m_sending || status->status().busy)
        co_return;
    // Fixed before the request starts, so the answer refers to the session as it was when the
    // question was asked.
    const AiContextPacket packet = packetForQuestion();
    if (config.mode == AiMode::cloud && !m_inputs.cloudAllowed) {
        // Said in the thread, and nothing is sent anywhere.
        const AiExchangePtr refused = conversation->addQuestion(key, question);
        conversation->attachError(refused,
                                  QStringLiteral("The cloud endpoint is not allowed for this host. Choose a local "
                                                 "model in the AI settings, or allow the cloud in the host's settings."),
                                  std::nullopt);
        m_prompt->clear();
        rebuild();
        scrollToBottom();
        // Leaves before beginRequest() and before m_sending is set, so there is nothing to undo.
        co_return;
    }
    // Read before addQuestion(), so it is the history as it stood without this question.
    const QList<AiChatMessage> history = conversation->historyMessages(key, followUpOf);
    // In local mode the endpoint decides: one that is empty or only blanks means the model runs on
    // this device, anything else means a server. m_onDevice, and with it the destructor, depends
    // on this word.
    const QString backend = config.mode == AiMode::cloud ? QStringLiteral("cloud")
        : config.localEndpoint.trimmed().isEmpty()       ? QStringLiteral("device")
                                                         : QStringLiteral("server");
    // From here on one of completeRequest(), cancelRequest() or failRequest() has to follow,
    // whether the dock still exists or not. A status left busy would make ask() turn down
    // questions in other docks as well.
    status->beginRequest(config.mode == AiMode::cloud ? std::chrono::seconds(8) : std::chrono::seconds(30), backend);
    m_sending = true;
    // Each request needs a fresh source: a stop once requested cannot be taken back and would end
    // the next request too.
    m_stop = std::stop_source();
    m_onDevice = backend == QLatin1String("device");
    // The token shares the stop state, so the request can go on using it after the dock and its
    // m_stop are gone.
    const std::stop_token stopToken = m_stop.get_token();
    m_prompt->clear();
    const AiExchangePtr exchange = conversation->addQuestion(key, question);
    const QString sent = prompt.value_or(question);
    // Made from the same configuration, packet, text and history that service->ask() gets below.
    // The four must stay the same in both calls for the "What was sent" dialog to match the
    // request.
    exchange->sent = AiAssistantService::outgoingRequest(config, packet, sent, history);
    // Set before rebuild(), because the view asks isWaiting() to decide whether it shows the
    // thinking bubble.
    conversation->setWaiting(exchange, true);
    refreshSendButton();
    rebuild();
    scrollToBottom();

    std::optional<QString> reply;
    QString failure;
    std::optional<QString> details;
    bool stopped = false;
    // An answer that ends early: what had come, and why it ends there.
    std::optional<QString> partial;
    std::optional<QString> cutNote;
    // The answer so far goes to the thread, so any dock showing it (this
    // one, or one opened after it closed) follows it.
    AnswerSoFar soFar = [conversation, exchange](const QString& text) { conversation->setPartial(exchange, text); };
    // However this ends, the variables tell the rest what happened: reply alone for a whole
    // answer, stopped with whatever had come, failure with partial and cutNote for one that broke
    // off, or failure with optional details.
    try {
        reply = co_await service->ask(config, packet, sent, history, stopToken, soFar);
    } catch (const InferenceStopped& e) {
        stopped = true;
        partial = e.partial();
    } catch (const AiAnswerIncomplete& e) {
        failure = e.message();
        partial = e.partial();
        cutNote = e.message();
    } catch (const AiAssistantException& e) {
        failure = e.message();
        details = e.details();
    } catch (const std::exception& e) {
        failure = QStringLiteral("Request failed: ") + errorText(e);
    }
    // A partial answer of blanks or line breaks counts as nothing, so it does not become an empty
    // answer card.
    const bool kept = partial && !partial->trimmed().isEmpty();
    // An answer that broke off counts as failed for the status, even when its text is kept in the
    // thread below.
    if (reply) {
        status->completeRequest();
    } else if (stopped) {
        status->cancelRequest();
    } else {
        status->failRequest(failure);
        applog::error(failure, QStringLiteral("AI:DOCK"), QStringLiteral("Prompt: ") + question);
    }
    // The answer belongs to the thread, whichever dock shows it now (this
    // one may have been closed meanwhile). A stopped answer keeps what came;
    // one stopped before anything came stays pending and is not saved.
    conversation->setWaiting(exchange, false);
    // The order matters: a whole reply, then a kept part with its note, then a stop with nothing
    // to keep, then a failure. An answer that broke off after "The disk" is attached with the
    // note, while one that broke off after a lone line break becomes an error.
    if (reply)
        conversation->attachReply(exchange, parseAiReply(*reply));
    else if (kept)
        conversation->attachReply(exchange, parseAiReply(*partial),
                                  stopped ? QStringLiteral("Stopped; the answer ends where it was stopped.") : cutNote);
    else if (stopped && self)
        conversation->attachError(exchange, QStringLiteral("Stopped before any answer came."));
    else if (!stopped)
        conversation->attachError(exchange, failure, details);
    if (!self)
        co_return;
    // Reset before the calls below, which read it. A rebuild that ran while it was still true left
    // the follow-ups hidden; this one can show them.
    m_sending = false;
    refreshSendButton();
    rebuild();
    scrollToBottom();
}

AiContextPacket AiDock::packetForQuestion() const
{
    // ask() and showPreview() both take their packet from here, so the preview keeps to the same
    // limits as the request. Without a source the packet is empty.
    AiContextPacket packet = m_inputs.contextSource ? m_inputs.contextSource() : AiContextPacket{};
    if (!m_inputs.sendOutput) {
        // Nothing the session showed, nor what is read from it.
        packet.recentOutput.clear();
        packet.workingDirectory.clear();
        packet.lastExitCode.reset();
    }
    return packet;
}

QCoro::Task<> AiDock::offerShellSnippet()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    // The dialog may stay open longer than the dock lives, and inserting needs the dock's
    // callback.
    QPointer<AiDock> self(this);
    const QString snippet = m_inputs.shellSnippet;
    DialogSpec spec;
    spec.title = QStringLiteral("Let the shell report itself");
    spec.text = QStringLiteral("This line makes bash or zsh report the exit status and folder after each command, "
                               "so the assistant reads them instead of guessing. Insert puts it at the prompt "
                               "without running it; press Enter to use it in this shell, or add it to ~/.bashrc "
                               "or ~/.zshrc to keep it.\n\n")
        + snippet;
    spec.buttons = {{QStringLiteral("Cancel"), false, DialogButton::Style::text},
                    {QStringLiteral("Insert"), true, DialogButton::Style::filled, true}};
    const QVariant answer = co_await showStandardDialog(nav, spec);
    // An invalid QVariant converts to false as well, so only a definite yes inserts the line.
    if (!self || !answer.toBool() || !m_inputs.commands.onInsert)
        co_return;
    m_inputs.commands.onInsert(snippet);
}

QCoro::Task<> AiDock::showPreview()
{
    QPointer<AiDock> self(this);
    AiProviderConfig config;
    try {
        // If loading fails, the default configuration is used for the rest, as in ask().
        config = co_await m_config->load();
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    const QString typed = promptText().trimmed();
    // Stands where the typed text would go, so the rest of the request can be looked at before a
    // question is written.
    const QString question = typed.isEmpty() ? QStringLiteral("(your question)") : typed;
    AiSentRequest request;
    // The same test as in ask(), so the preview does not list a request that would be turned down.
    if (config.mode == AiMode::cloud && !m_inputs.cloudAllowed) {
        request.destination = QStringLiteral("Nothing is sent: the cloud endpoint is not allowed for this host.");
    } else {
        request = AiAssistantService::outgoingRequest(config, packetForQuestion(), question,
                                                      m_conversation->historyMessages(m_inputs.threadKey));
    }
    // The navigator puts the focus back where it was when it closes.
    co_await nav->showDialog(new RequestPreview(QStringLiteral("WHAT THE NEXT QUESTION SENDS"), request));
}

void AiDock::showSent(const AiExchangePtr& exchange)
{
    Navigator* nav = Navigator::of(this);
    // Shows the request recorded when the question was asked, not one made from the present
    // settings and output.
    if (!nav || !exchange->sent)
        return;
    startDetached(nav->showDialog(new RequestPreview(QStringLiteral("WHAT WAS SENT FOR THIS ANSWER"), *exchange->sent)));
}

// The exchange is taken by value, since the coroutine may still run after the click handler and
// the view are gone. ask() makes its own tests; those here are needed because the prompt is built
// from the reply, which must exist.
QCoro::Task<> AiDock::askHow(AiExchangePtr exchange)
{
    if (m_sending || !exchange || !exchange->reply)
        co_return;
    // Named first: g++ 12 destroys temporaries inside a co_await expression
    // twice.
    const std::optional<QString> shown = QStringLiteral("How?");
    const std::optional<QString> prompt = buildHowPrompt(exchange->question, aiReplyToPlainText(*exchange->reply));
    // The thread shows only "How?", while the service gets the prompt with the earlier question
    // and answer in it. The exchange is passed on so that the history can take it into account.
    co_await ask(shown, prompt, exchange);
}

// Takes the same path as askHow() with another prompt, and needs a finished reply for the same
// reason.
QCoro::Task<> AiDock::askWhatNext(AiExchangePtr exchange)
{
    if (m_sending || !exchange || !exchange->reply)
        co_return;
    const std::optional<QString> shown = QStringLiteral("What next?");
    const std::optional<QString> prompt = buildWhatNextPrompt(exchange->question, aiReplyToPlainText(*exchange->reply));
    co_await ask(shown, prompt, exchange);
}

void AiDock::clear()
{
    // ask() still holds the running exchange and would attach its answer to one that had been
    // cleared from the thread.
    if (m_sending)
        return;
    m_conversation->clear(m_inputs.threadKey);
    // The empty page comes into view next, so its questions are made from the present context
    // first.
    rebuildEmptyState();
    rebuild();
}

void AiDock::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Opened (or opened again): the newest exchange is in view, at once.
    QTimer::singleShot(0, this, [this] {
        // Run from the event loop, once the layout had a chance to settle; before that the maximum
        // may still be the one for the old size.
        if (m_body->currentIndex() == 1)
            m_historyScroll->verticalScrollBar()->setValue(m_historyScroll->verticalScrollBar()->maximum());
    });
}

void AiDock::scrollToBottom()
{
    QPointer<AiDock> self(this);
    QTimer::singleShot(0, this, [this] {
        // Tested when the timer fires and not when the scroll was asked for, as the thread may
        // have been cleared in between.
        if (m_body->currentIndex() != 1)
            return;
        QScrollBar* bar = m_historyScroll->verticalScrollBar();
        // The bar is the animation's parent, so both go together if the dock closes on the way.
        // The end value is fixed when the animation starts; text that arrives later is followed by
        // showPartial().
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(250);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

} // namespace tarvik

#pragma once

#include "features/ai/domain/ai_context_packet.h"
#include "features/ai/domain/ai_exchange.h"
#include "features/ai/domain/ai_runtime_status.h"
#include "features/ai/presentation/command_card.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tarvik {

class AiAssistantService;
class AiConfigRepository;
class AiConversationController;
class AiStatusController;

// What the terminal screen gives its assistant dock.
struct AiDockInputs {
    // A fresh packet for the session, taken for every question.
    std::function<AiContextPacket()> contextSource;
    // Insert and Run of the command cards (and whether an Insert would
    // already run lines).
    CommandActions commands;
    QString threadKey;
    std::function<void()> onClose;
    // Opens the AI settings destination; absent: the button is hidden.
    std::function<void()> openSettings;
    // The host's own rules: off, questions go without the session's output
    // (and what is read from it), or never to a cloud endpoint. The dock
    // says which is off.
    bool sendOutput = true;
    bool cloudAllowed = true;
    // Whether the session's shell reports its exit status and folder
    // itself; while it does not, the dock offers `shellSnippet` (shown
    // first, inserted at the prompt only when the user says so).
    std::function<bool()> shellReports;
    QString shellSnippet;
};

// The assistant beside a session: the host's thread, quick questions when it
// is empty, replies as prose and command cards, errors, follow-ups, and the
// prompt bar. One request at a time across every dock (the status
// controller's busy flag). Everything a model or a remote wrote is shown as
// plain text.
class AiDock : public QWidget {
    Q_OBJECT
public:
    // Parts of one answer (prose and command cards) built at first; the
    // rest waits for "Show the rest of the answer".
    static constexpr int shownParts = 12;
    explicit AiDock(AiDockInputs inputs, QWidget* parent = nullptr);
    ~AiDock() override;

    bool isSending() const { return m_sending; }
    QString promptText() const;
    // The question field's text, the caret at its end.
    void setPromptText(const QString& text);
    void focusPrompt();

    // Asks `text` (the prompt field's when not given); `prompt` is what is
    // sent after "User: " when it differs from the shown text.
    // `followUpOf` is the exchange a follow-up asks about: its prompt holds
    // that exchange, so the history leaves it out.
    QCoro::Task<> ask(std::optional<QString> text = std::nullopt, std::optional<QString> prompt = std::nullopt,
                      AiExchangePtr followUpOf = nullptr);
    QCoro::Task<> askHow(AiExchangePtr exchange);
    // Ends this dock's request; what arrived stays, marked as stopped.
    void stop();
    // Shows what asking the prompt field's text now would send.
    QCoro::Task<> showPreview();
    // Shows the shell snippet and inserts it at the prompt when confirmed.
    QCoro::Task<> offerShellSnippet();
    QCoro::Task<> askWhatNext(AiExchangePtr exchange);
    void clear();
    void scrollToBottom();

    // The suggestions the empty state shows now.
    QStringList suggestions() const { return m_suggestions; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    int viewShape(const AiExchangePtr& exchange) const;
    void rebuildEmptyState();
    void rebuildHistory();
    void refreshHeader();
    void refreshSendButton();
    QWidget* exchangeView(const AiExchangePtr& exchange);
    // The context for a question, within the host's rules.
    AiContextPacket packetForQuestion() const;
    void showPartial(const AiExchange* exchange);
    void showSent(const AiExchangePtr& exchange);
    QColor statusColor() const;
    QString thinkingText() const;

    AiDockInputs m_inputs;
    std::shared_ptr<AiAssistantService> m_service;
    std::shared_ptr<AiConfigRepository> m_config;
    std::shared_ptr<AiConversationController> m_conversation;
    std::shared_ptr<AiStatusController> m_status;
    AiRuntimeStatus m_lastStatus;
    bool m_sending = false;
    // The running request's stop: asked by Stop, and when the dock closes
    // while an on-device answer is being written (an answer from a server
    // runs on; it belongs to the thread).
    std::stop_source m_stop;
    bool m_onDevice = false;
    // Exchanges whose answer so far changed since the view last showed it.
    QSet<const AiExchange*> m_partialDirty;
    QElapsedTimer m_partialShown;
    static constexpr qint64 partialIntervalMs = 40;
    QStringList m_suggestions;
    // The exchanges on screen, in thread order, with the shape they were
    // built for; a view is built again only when its shape changes.
    struct ShownExchange {
        AiExchangePtr exchange;
        QWidget* view = nullptr;
        int shape = 0;
    };
    std::vector<ShownExchange> m_shown;
    QWidget* m_historyContent = nullptr;
    QVBoxLayout* m_historyColumn = nullptr;

    QLabel* m_stateLabel = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_empty = nullptr;
    QVBoxLayout* m_emptyChips = nullptr;
    QScrollArea* m_historyScroll = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QToolButton* m_send = nullptr;
    QToolButton* m_stopButton = nullptr;
    QToolButton* m_preview = nullptr;
    QToolButton* m_clear = nullptr;
    QToolButton* m_refresh = nullptr;
    QProgressBar* m_progress = nullptr;
    QPointer<QLabel> m_thinking;
};

} // namespace tarvik

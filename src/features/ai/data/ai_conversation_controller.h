#pragma once

#include "core/util/clock.h"
#include "features/ai/data/ai_conversation_store.h"
#include "features/ai/domain/ai_chat_message.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace tarvik {

class PendingResult;

// All conversations in memory for the life of the app. Every change is saved
// (trimmed) through the store, one save after another in the order of the
// changes, and emits `changed`.
class AiConversationController : public QObject {
    Q_OBJECT
public:
    explicit AiConversationController(std::shared_ptr<AiConversationStore> store,
                                      std::shared_ptr<Clock> clock = nullptr, QObject* parent = nullptr);

    // Loads the stored threads once, merging with anything asked meanwhile.
    QCoro::Task<> init();
    bool isLoaded() const { return m_loaded; }

    AiThread threadView(const QString& key) const;
    AiThread& thread(const QString& key);
    AiExchangePtr addQuestion(const QString& key, const QString& question);
    // `note` says why the answer ends where it does when it is not whole.
    void attachReply(const AiExchangePtr& exchange, QList<AiReplySegment> segments,
                     std::optional<QString> note = std::nullopt);
    // The answer so far, while it arrives: not saved, and said with
    // `partialChanged` (a view updates in place, nothing is rebuilt).
    void setPartial(const AiExchangePtr& exchange, const QString& soFar);
    void attachError(const AiExchangePtr& exchange, const QString& errorText,
                     std::optional<QString> details = std::nullopt);
    // An exchange whose answer is being fetched. Any dock showing its thread
    // shows it as waiting, whichever dock asked (a dock may be replaced
    // while the request runs; the answer belongs to the thread).
    void setWaiting(const AiExchangePtr& exchange, bool waiting);
    bool isWaiting(const AiExchangePtr& exchange) const { return m_waiting.contains(exchange.get()); }
    void clear(const QString& key);
    // The last six answered exchanges as user/assistant pairs, each text
    // trimmed and cut to its last 1200 characters followed by "…".
    // `without` is left out: a follow-up carries that exchange in its own
    // prompt, and each turn is sent once.
    QList<AiChatMessage> historyMessages(const QString& key, const AiExchangePtr& without = nullptr) const;

    // Completes when every save requested so far has finished.
    QCoro::Task<> flush();

    static AiThread merge(const AiThread& stored, const AiThread& memory);

signals:
    void changed();
    void partialChanged(const tarvik::AiExchange* exchange);
    // Saving the conversations failed (a full disk); said once per reason
    // until a save succeeds.
    void saveFailed(const QString& reason);

private:
    void persist();

    std::shared_ptr<AiConversationStore> m_store;
    std::shared_ptr<Clock> m_clock;
    AiThreads m_threads;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_saveAfterLoad = false;
    std::shared_ptr<PendingResult> m_tail;
    QSet<const AiExchange*> m_waiting;
    std::optional<QString> m_saveError;
};

} // namespace tarvik

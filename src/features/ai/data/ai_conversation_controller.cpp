/*
 * Keeps the conversation threads in memory and queues a save after each lasting change. Exchanges
 * are shared pointers: addQuestion() hands one out, and the same one comes back in setWaiting(),
 * setPartial() and then attachReply() or attachError(). Saves form a chain through m_tail, each
 * waiting for the one before it. Until init() has merged the stored threads, persist() only notes
 * that a save is wanted.
 */
#include "features/ai/data/ai_conversation_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/pending_result.h"
#include "core/error/app_error.h"

#include <QDebug>
#include <QPointer>

namespace tarvik {

AiConversationController::AiConversationController(std::shared_ptr<AiConversationStore> store,
                                                   std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_clock(clock ? std::move(clock) : Clock::system())
{
    // The chain starts with a result that is already complete, so the first save has nothing to
    // wait for.
    m_tail = std::make_shared<PendingResult>();
    m_tail->complete(QVariant());
}

// Stored exchanges come first, and one from memory is added only if its question text is new.
// Stored [A, B] with memory [B, C] gives [A, B, C], where B is the stored one.
AiThread AiConversationController::merge(const AiThread& stored, const AiThread& memory)
{
    AiThread out = stored;
    QSet<QString> seen;
    for (const auto& e : stored)
        seen.insert(e->question);
    for (const auto& e : memory) {
        if (seen.contains(e->question))
            continue;
        seen.insert(e->question);
        out << e;
    }
    return out;
}

QCoro::Task<> AiConversationController::init()
{
    // A second call made during the load returns at once, without waiting for it.
    if (m_loaded || m_loading)
        co_return;
    m_loading = true;
    try {
        const AiThreads stored = co_await m_store->loadAll();
        for (const auto& [key, thread] : stored.entries) {
            AiThread* current = m_threads.find(key);
            if (!current)
                m_threads.entries.emplace_back(key, thread);
            else if (!current->isEmpty())
                *current = merge(thread, *current);
        }
    } catch (...) {
        // A failed load leaves what is in memory.
    }
    m_loading = false;
    // Set after a failed load too, since persist() holds every save back until this is true.
    m_loaded = true;
    if (m_saveAfterLoad) {
        m_saveAfterLoad = false;
        persist();
    }
    emit changed();
}

AiThread AiConversationController::threadView(const QString& key) const
{
    const AiThread* t = m_threads.find(key);
    return t ? *t : AiThread{};
}

// Adds an empty thread for an unknown key, where threadView() returns an empty copy and adds
// nothing.
AiThread& AiConversationController::thread(const QString& key)
{
    return m_threads.obtain(key);
}

AiExchangePtr AiConversationController::addQuestion(const QString& key, const QString& question)
{
    auto e = std::make_shared<AiExchange>();
    e->question = question;
    // The clock counts microseconds and the timestamp milliseconds: 5250999 becomes 5250.
    e->timestamp = m_clock->nowMicros() / 1000;
    m_threads.obtain(key) << e;
    persist();
    emit changed();
    return e;
}

void AiConversationController::attachReply(const AiExchangePtr& exchange, QList<AiReplySegment> segments,
                                           std::optional<QString> note)
{
    exchange->reply = std::move(segments);
    exchange->note = std::move(note);
    exchange->partial.clear();
    persist();
    emit changed();
}

void AiConversationController::setPartial(const AiExchangePtr& exchange, const QString& soFar)
{
    // Text that has not changed emits nothing, so views are not updated for it.
    if (!exchange || exchange->partial == soFar)
        return;
    exchange->partial = soFar;
    emit partialChanged(exchange.get());
}

void AiConversationController::attachError(const AiExchangePtr& exchange, const QString& errorText,
                                           std::optional<QString> details)
{
    exchange->error = errorText;
    exchange->errorDetails = std::move(details);
    exchange->partial.clear();
    persist();
    emit changed();
}

void AiConversationController::setWaiting(const AiExchangePtr& exchange, bool waiting)
{
    if (!exchange || waiting == m_waiting.contains(exchange.get()))
        return;
    // The set holds bare addresses and does not keep an exchange alive: take it out again while
    // the exchange still exists.
    if (waiting)
        m_waiting.insert(exchange.get());
    else
        m_waiting.remove(exchange.get());
    emit changed();
}

void AiConversationController::clear(const QString& key)
{
    m_threads.remove(key);
    persist();
    emit changed();
}

QList<AiChatMessage> AiConversationController::historyMessages(const QString& key, const AiExchangePtr& without) const
{
    const AiThread* t = m_threads.find(key);
    if (!t)
        return {};
    // Exchanges without a reply are left out before the count, so they use up none of the six
    // places.
    AiThread answered;
    for (const auto& e : *t)
        if (e->reply && e != without)
            answered << e;
    // With eight answered exchanges, mid(2) drops the oldest two.
    if (answered.size() > 6)
        answered = answered.mid(answered.size() - 6);
    auto cut = [](const QString& s) {
        const QString trimmed = s.trimmed();
        return trimmed.size() > 1200 ? trimmed.right(1200) + QStringLiteral("\u2026") : trimmed;
    };
    QList<AiChatMessage> out;
    for (const auto& e : answered) {
        out << AiChatMessage{QStringLiteral("user"), cut(e->question)};
        out << AiChatMessage{QStringLiteral("assistant"), cut(aiReplyToPlainText(*e->reply))};
    }
    return out;
}

void AiConversationController::persist()
{
    // Until the stored threads are in, a save would write only what is in
    // memory over every other host's history: it waits for the load.
    if (!m_loaded) {
        m_saveAfterLoad = true;
        return;
    }
    // A copy of the lists (sharing the exchanges), saved after every earlier
    // save so a late one never overwrites a newer state.
    AiThreads copy = m_threads;
    // The new result becomes the tail before the save starts, so the next persist() queues behind
    // this one.
    auto previous = m_tail;
    auto done = std::make_shared<PendingResult>();
    m_tail = done;
    QPointer<AiConversationController> self(this);
    // Everything goes in as arguments because a coroutine keeps its parameters, while the captures
    // of this temporary lambda would be gone after the first wait.
    startDetached([](std::shared_ptr<AiConversationStore> store, AiThreads threads,
                     std::shared_ptr<PendingResult> before, std::shared_ptr<PendingResult> after,
                     QPointer<AiConversationController> self) -> QCoro::Task<> {
        co_await awaitResult(before);
        std::optional<QString> failure;
        try {
            co_await store->saveAll(threads);
        } catch (const std::exception& e) {
            failure = errorText(e);
            qDebug().noquote() << "[AiConversation] persist failed:" << *failure;
        }
        // A failed save is said (once per reason); the threads stay in memory.
        if (self && failure && self->m_saveError != failure) {
            self->m_saveError = failure;
            emit self->saveFailed(*failure);
        } else if (self && !failure) {
            self->m_saveError.reset();
        }
        // Completed after a failed save as well, or the later saves and flush() would wait for
        // ever.
        after->complete(QVariant());
    }(m_store, copy, previous, done, self));
}

QCoro::Task<> AiConversationController::flush()
{
    // Taken once: a save requested after this call has a newer tail and is not waited for.
    auto tail = m_tail;
    co_await awaitResult(tail);
}

} // namespace tarvik

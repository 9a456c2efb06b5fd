#pragma once

#include "features/ai/domain/ai_exchange.h"

#include <QCoroTask>

#include <map>
#include <vector>

namespace tarvik {

// Threads in insertion order of their keys.
struct AiThreads {
    std::vector<std::pair<QString, AiThread>> entries;
    AiThread* find(const QString& key);
    const AiThread* find(const QString& key) const;
    AiThread& obtain(const QString& key);
    void remove(const QString& key);
};

// Every host's conversation as one JSON text under "ai.conversations.v1".
class AiConversationStore {
public:
    static inline const QString key = QStringLiteral("ai.conversations.v1");
    static constexpr int maxExchangesPerThread = 120;
    static constexpr int maxThreads = 24;

    virtual ~AiConversationStore() = default;
    static QString threadKeyFor(const QString& host, int port, const QString& username);

    // Never fails. A record that cannot be read is skipped, and the rest is
    // kept; when any was skipped the stored text is kept aside as a file
    // beside the preferences and a warning is logged.
    virtual QCoro::Task<AiThreads> loadAll();
    // Writes a trimmed copy: answered or failed exchanges only, the last 120
    // per thread, the 24 threads with the newest exchanges.
    virtual QCoro::Task<> saveAll(AiThreads threads);

    static AiThreads trimmed(const AiThreads& threads);
    static QString encode(const AiThreads& threads);
    // `unreadable`, when given, receives the number of records (exchanges,
    // threads, or the whole text) that could not be read.
    static AiThreads decode(const QString& text, int* unreadable = nullptr);
};

} // namespace tarvik

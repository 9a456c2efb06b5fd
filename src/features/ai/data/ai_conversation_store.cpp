/*
 * Turns the conversation threads into one JSON text in the preferences and back. Saving trims the
 * threads, copies their exchanges, encodes the copy on a worker thread and writes the text.
 * Loading decodes the text record by record and counts what it had to skip. AiThreads is a plain
 * list of key and thread pairs searched from the front, which keeps the order of the keys.
 */
#include "features/ai/data/ai_conversation_store.h"

#include "core/error/app_error.h"
#include "core/logging/app_log.h"
#include "core/preferences/preferences_store.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tarvik {

using json = nlohmann::ordered_json;

AiThread* AiThreads::find(const QString& key)
{
    for (auto& [k, t] : entries)
        if (k == key)
            return &t;
    return nullptr;
}

const AiThread* AiThreads::find(const QString& key) const
{
    for (const auto& [k, t] : entries)
        if (k == key)
            return &t;
    return nullptr;
}

AiThread& AiThreads::obtain(const QString& key)
{
    if (AiThread* t = find(key))
        return *t;
    // Adding an entry can move the others in the vector, so a reference from an earlier obtain()
    // or find() must not be used after this.
    entries.emplace_back(key, AiThread{});
    return entries.back().second;
}

void AiThreads::remove(const QString& key)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&key](const auto& e) { return e.first == key; }),
                  entries.end());
}

QString AiConversationStore::threadKeyFor(const QString& host, int port, const QString& username)
{
    // User ada on host example with port 22 gives "ada@example:22".
    return username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
}

AiThreads AiConversationStore::trimmed(const AiThreads& threads)
{
    AiThreads out;
    for (const auto& [k, thread] : threads.entries) {
        AiThread kept;
        // Pending questions go before the count, so the limit applies only to exchanges with a
        // reply or an error. A thread of nothing but pending questions is left out altogether.
        for (const AiExchangePtr& e : thread)
            if (e->reply || e->error)
                kept << e;
        if (kept.isEmpty())
            continue;
        // With 130 exchanges, mid(10) keeps the last 120.
        if (kept.size() > maxExchangesPerThread)
            kept = kept.mid(kept.size() - maxExchangesPerThread);
        out.entries.emplace_back(k, kept);
    }
    // The order changes only when there are too many threads: they are sorted by their newest
    // exchange, newest first, and the end is cut off. Up to the limit the insertion order stays.
    if (out.entries.size() > static_cast<size_t>(maxThreads)) {
        auto newest = [](const AiThread& t) {
            // The largest timestamp is looked for, since the last exchange in the list need not be
            // the newest: the controller's merge() appends without sorting by time.
            qint64 n = std::numeric_limits<qint64>::min();
            for (const auto& e : t)
                n = std::max(n, e->timestamp);
            return n;
        };
        std::stable_sort(out.entries.begin(), out.entries.end(),
                         [&newest](const auto& a, const auto& b) { return newest(a.second) > newest(b.second); });
        out.entries.resize(maxThreads);
    }
    return out;
}

QString AiConversationStore::encode(const AiThreads& threads)
{
    // The ordered JSON type keeps members in the order they are added, so the threads are read
    // back in the order they had.
    json root = json::object();
    for (const auto& [k, thread] : threads.entries) {
        json list = json::array();
        for (const AiExchangePtr& e : thread) {
            json x = json::object();
            x["q"] = e->question.toStdString();
            if (e->reply) {
                json r = json::array();
                for (const auto& s : *e->reply)
                    r.push_back(aiReplySegmentToMap(s));
                x["r"] = r;
            } else {
                // Null marks an exchange without a reply. An empty array here would be read back
                // as an empty answer.
                x["r"] = nullptr;
            }
            x["e"] = e->error ? json(e->error->toStdString()) : json(nullptr);
            x["ts"] = e->timestamp;
            // Left out when there is no note, while a missing error is written as null;
            // readExchange() takes both forms for either.
            if (e->note)
                x["n"] = e->note->toStdString();
            list.push_back(x);
        }
        root[k.toStdString()] = list;
    }
    return QString::fromStdString(root.dump());
}

namespace {

// One stored exchange, or none when the record cannot be read.
std::optional<AiExchangePtr> readExchange(const json& x)
{
    if (!x.is_object())
        return std::nullopt;
    auto q = x.find("q");
    if (q == x.end() || !q->is_string())
        return std::nullopt;
    const QString question = QString::fromStdString(q->get<std::string>());
    if (question.trimmed().isEmpty())
        return std::nullopt;
    auto e = std::make_shared<AiExchange>();
    e->question = question;
    // An array, even an empty one, is an answered exchange (an empty reply);
    // only a missing or null "r" is pending.
    if (auto r = x.find("r"); r != x.end() && r->is_array()) {
        QList<AiReplySegment> segments;
        // A segment that cannot be read is dropped alone: the exchange stays and is not counted as
        // unreadable.
        for (const json& s : *r)
            if (s.is_object())
                if (auto seg = aiReplySegmentFromMap(s))
                    segments << *seg;
        e->reply = segments;
    }
    if (auto er = x.find("e"); er != x.end() && er->is_string() && !er->get<std::string>().empty())
        e->error = QString::fromStdString(er->get<std::string>());
    if (auto n = x.find("n"); n != x.end() && n->is_string() && !n->get<std::string>().empty())
        e->note = QString::fromStdString(n->get<std::string>());
    auto ts = x.find("ts");
    if (ts == x.end() || ts->is_null()) {
        // An exchange without a time is kept, and counts as old when trimmed() compares threads.
        e->timestamp = 0;
    } else if (ts->is_number_unsigned() && ts->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        // The parser holds positive integers as unsigned, and one above 9223372036854775807 would
        // turn negative in a qint64, so the record is refused.
        return std::nullopt;
    } else if (ts->is_number_integer()) {
        e->timestamp = ts->get<qint64>();
    } else if (ts->is_number()) {
        // Only a value a 64-bit time can hold (not 1e300, not NaN).
        const double v = std::trunc(ts->get<double>());
        // The bounds lie just inside the 64-bit range of about ±9.22e18, because casting a double
        // from outside it is undefined. A time of 1700000000000.9 has been cut to 1700000000000 by
        // now and passes.
        if (!std::isfinite(v) || v < -9.2e18 || v > 9.2e18)
            return std::nullopt;
        e->timestamp = static_cast<qint64>(v);
    } else {
        return std::nullopt;
    }
    return e;
}

} // namespace

AiThreads AiConversationStore::decode(const QString& text, int* unreadable)
{
    // A record that cannot be read costs only itself: every other exchange,
    // and every other host's thread, is kept.
    int skipped = 0;
    AiThreads out;
    // With exceptions turned off, broken text gives a discarded value. That is not an object, so
    // the whole text counts as one skipped record.
    const json root = json::parse(text.toStdString(), nullptr, false);
    if (!root.is_object()) {
        skipped = 1;
    } else {
        for (const auto& [k, value] : root.items()) {
            // A thread that is not an array counts once, whatever it holds.
            if (!value.is_array()) {
                ++skipped;
                continue;
            }
            AiThread thread;
            for (const json& x : value) {
                if (auto e = readExchange(x))
                    thread << *e;
                else
                    ++skipped;
            }
            if (!thread.isEmpty())
                out.entries.emplace_back(QString::fromStdString(k), thread);
        }
    }
    if (unreadable)
        *unreadable = skipped;
    return out;
}

QCoro::Task<AiThreads> AiConversationStore::loadAll()
{
    AiThreads out;
    try {
        auto prefs = co_await PreferencesStore::obtain();
        if (const auto stored = prefs->getString(key)) {
            int unreadable = 0;
            out = decode(*stored, &unreadable);
            if (unreadable > 0) {
                // The next save rewrites the key with what could be read: the
                // stored text goes aside first, for the user.
                QString aside;
                // A copy that cannot be kept does not stop the load: the reason takes its place in
                // the warning, and the threads that were read are still returned.
                try {
                    aside = prefs->keepAside(key, *stored);
                } catch (const std::exception& e) {
                    aside = QStringLiteral("(could not be kept: %1)").arg(errorText(e));
                }
                applog::warning(QStringLiteral("%1 stored conversation record%2 could not be read and %3 skipped")
                                    .arg(QString::number(unreadable), unreadable == 1 ? QString() : QStringLiteral("s"),
                                         unreadable == 1 ? QStringLiteral("was") : QStringLiteral("were")),
                                QStringLiteral("AI:DOCK"), QStringLiteral("The stored text is kept as ") + aside);
            }
        }
    } catch (const std::exception&) {
        out = {};
    }
    co_return out;
}

QCoro::Task<> AiConversationStore::saveAll(AiThreads threads)
{
    // The exchanges are copied here, on the UI thread that changes them
    // (their texts are shared, not copied), and encoded on a worker: a long
    // answer costs the UI thread nothing to save.
    AiThreads snapshot;
    // Trimmed first, so exchanges that will not be written are not copied either.
    for (const auto& [k, thread] : trimmed(threads).entries) {
        AiThread copied;
        for (const AiExchangePtr& e : thread)
            copied << std::make_shared<AiExchange>(*e);
        snapshot.entries.emplace_back(k, copied);
    }
    // The lambda owns the snapshot, so the worker reads exchanges that no other code can change
    // meanwhile.
    QFuture<QString> encoding = QtConcurrent::run([snapshot = std::move(snapshot)] { return encode(snapshot); });
    const QString text = co_await encoding;
    auto prefs = co_await PreferencesStore::obtain();
    co_await prefs->setString(key, text);
}

} // namespace tarvik

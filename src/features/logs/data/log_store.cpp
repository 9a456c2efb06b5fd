/*
 * Keeps the application log in memory and mirrors it to two JSON files, one for the list and one
 * for the last crash. New entries pass through record(), which redacts them, trims the list, tells
 * listeners and starts the persist timer; when that fires, persistLogs() writes the whole list.
 * init() replaces the list with what the file holds, so it belongs before the first recorded
 * entry. File work runs in coroutines that hold a QPointer to the store and check it before
 * touching members again after a wait, because the store may be destroyed meanwhile.
 */
#include "features/logs/data/log_store.h"

#include "core/async/fire_and_forget.h"
#include "core/util/file_io.h"
#include "core/util/known_secrets.h"
#include "core/util/local_timestamp.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>

namespace tarvik {

namespace {
// File troubles are printed here rather than recorded: record() starts the persist timer, so
// logging a failed save there would bring on the next save.
void console(const QString& text)
{
    qWarning().noquote() << text;
}

// An empty or whitespace-only file counts as nothing stored, so it raises no warning and leaves no
// copy aside.
bool isBlank(const QByteArray& bytes)
{
    return bytes.trimmed().isEmpty();
}

// The complete top-level objects of a JSON array text that does not parse as
// a whole (cut short, or damaged in one place): each {...} at depth one,
// strings and escapes respected. A damaged object is returned as it is and
// fails on its own; the objects around it still read.
std::vector<std::pair<const char*, const char*>> arrayObjects(const QByteArray& bytes)
{
    // The pairs point into `bytes`, the second one past the closing brace, so the buffer must
    // outlive the result. In [{"a":1},{"b": the first object is returned; the second gets a start,
    // but the depth does not come back to one, so it is dropped.
    std::vector<std::pair<const char*, const char*>> out;
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    int depth = 0;
    bool inString = false;
    const char* start = nullptr;
    for (; p < end; ++p) {
        const char c = *p;
        // String contents are consumed here, so a brace inside a message does not change the
        // depth.
        if (inString) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (c == '{' && depth == 1)
                start = p;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            if (c == '}' && depth == 1 && start) {
                out.emplace_back(start, p + 1);
                start = nullptr;
            }
            // In [{"a":1}]{"b":2} the ] takes the depth to 0; put back to 1, the second object
            // still starts at depth one and is returned.
            if (depth < 1)
                depth = 1; // stray closers: stay inside the array
        }
    }
    return out;
}
} // namespace

LogStore::LogStore(std::shared_ptr<AbstractPlatformService> platform, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_clock(std::move(clock))
{
    m_persistTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, here 25 ms.
    m_persistTimer.setTimerType(Qt::PreciseTimer);
    m_persistTimer.setInterval(persistDelayMs);
    connect(&m_persistTimer, &QTimer::timeout, this, [this] { startDetached(persistLogs()); });
}

LogStore::~LogStore() = default;

// Gives the full path of a file in the storage directory, or none without such a directory. The
// directory is cached once the platform names one; until then each call asks again. `name` is
// taken by value so that it lives in the coroutine frame during the wait.
QCoro::Task<std::optional<QString>> LogStore::getFile(QString name)
{
    if (!m_storageDir) {
        QPointer self(this);
        auto dir = co_await m_platform->getStorageDirectory();
        // Must come before the assignment below: after the wait the store, and m_storageDir with
        // it, may be gone.
        if (!self)
            co_return std::nullopt;
        m_storageDir = dir;
    }
    if (!m_storageDir)
        co_return std::nullopt;
    QDir().mkpath(*m_storageDir);
    co_return QDir(*m_storageDir).filePath(name);
}

QCoro::Task<> LogStore::init()
{
    // m_loading covers the waits of the first call, when m_loaded is still false. A second call
    // made in that time returns at once, before the load has ended.
    if (m_loaded || m_loading)
        co_return;
    m_loading = true;
    QPointer self(this);

    const auto logsPath = co_await getFile(logsFileName);
    if (!self)
        co_return;
    int skipped = 0;
    QString skipReason;
    std::optional<QString> unreadable;
    if (logsPath) {
        try {
            const QByteArray bytes = readWholeFile(*logsPath);
            if (!isBlank(bytes)) {
                // One unreadable entry costs only itself: every entry that
                // reads is kept, before and after it, even in a file that is
                // cut short or damaged as a whole.
                QList<LogEntry> loaded;
                // One time serves the whole load: entries without a timestamp share it, while
                // freshLogEntryId() still gives them different ids.
                const qint64 now = nowMicros();
                // Adds one element to `loaded` or counts it as skipped; skipReason keeps the
                // reason of the latest one.
                auto take = [&](const nlohmann::json& element) {
                    if (!element.is_object()) {
                        ++skipped;
                        skipReason = QStringLiteral("an entry is not a JSON object");
                        return;
                    }
                    try {
                        loaded.append(LogEntry::fromJson(element, now));
                    } catch (const std::exception& e) {
                        ++skipped;
                        skipReason = errorText(e);
                    }
                };
                // With the last argument false, a syntax error comes back as a discarded value
                // instead of an exception, which lets the salvage branch below run.
                const auto json =
                    nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
                if (json.is_array()) {
                    for (const auto& element : json)
                        take(element);
                    m_entries = loaded;
                } else if (json.is_discarded()) {
                    skipReason = QStringLiteral("the file is not valid JSON");
                    for (const auto& [from, to] : arrayObjects(bytes)) {
                        const auto element = nlohmann::json::parse(from, to, nullptr, false);
                        if (element.is_discarded())
                            ++skipped;
                        else
                            take(element);
                    }
                    // Damage may lie outside the objects, as in a list that lacks just its closing
                    // bracket. Then all objects read and skipped is 0; raising it to 1 still gets
                    // the original copied aside and a warning logged.
                    skipped = std::max(skipped, 1);
                    m_entries = loaded;
                } else {
                    // Valid JSON of the wrong shape: nothing to keep, but the
                    // file is the user's and goes aside before the next save.
                    skipped = 1;
                    skipReason = QStringLiteral("the file does not hold a list of entries");
                }
                if (skipped > 0) {
                    // The original stays beside the log for the user; the next
                    // save rewrites the log with what could be read.
                    const QString aside = *logsPath + QStringLiteral(".corrupt-")
                        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
                    QFile::copy(*logsPath, aside);
                    console(QStringLiteral("[LogStore] Failed to load persisted logs: %1").arg(skipReason));
                }
            }
        } catch (const std::exception& e) {
            // Unreadable (or a link out of the folder): the next save replaces
            // it, so it is said in the log too.
            console(QStringLiteral("[LogStore] Failed to load persisted logs: %1").arg(errorText(e)));
            unreadable = errorText(e);
        }
    }

    const auto crashPath = co_await getFile(crashFileName);
    if (!self)
        co_return;
    if (crashPath) {
        try {
            const QByteArray bytes = readWholeFile(*crashPath);
            if (!isBlank(bytes)) {
                // This parse throws on bad JSON and ends in the catch below. The file holds a
                // single object, so there is nothing to salvage and m_lastCrash stays as it was.
                const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
                if (json.is_object())
                    m_lastCrash = LogEntry::fromJson(json, nowMicros());
            }
        } catch (const std::exception& e) {
            console(QStringLiteral("[LogStore] Failed to load persisted logs: %1").arg(errorText(e)));
        }
    }

    // The flags change before the warnings and notify(), so listeners of `changed` find isLoaded()
    // true. The warnings go through record() and thereby schedule the save that rewrites the file.
    m_loaded = true;
    m_loading = false;
    if (unreadable)
        warning(QStringLiteral("The stored log could not be read; it will be replaced by the next save"),
                QStringLiteral("SYSTEM"), *unreadable);
    // One skipped entry gives "1 stored log entry could not be read and was skipped", three give
    // "3 stored log entries could not be read and were skipped".
    if (skipped > 0)
        warning(QStringLiteral("%1 stored log entr%2 could not be read and %3 skipped")
                    .arg(QString::number(skipped), skipped == 1 ? QStringLiteral("y") : QStringLiteral("ies"),
                         skipped == 1 ? QStringLiteral("was") : QStringLiteral("were")),
                QStringLiteral("SYSTEM"), skipReason);
    notify();
}

// m_persistError holds the failure announced last. For saves that end full, full, written, full,
// persistFailed is emitted at the first and the fourth, because the success in between resets it.
void LogStore::persistFinished(const std::optional<QString>& failure)
{
    if (!failure) {
        m_persistError.reset();
        Q_EMIT logsPersisted();
        return;
    }
    console(QStringLiteral("[LogStore] Failed to persist logs: %1").arg(*failure));
    // Said once per kind of failure, not on every debounced retry.
    if (m_persistError != failure) {
        m_persistError = failure;
        Q_EMIT persistFailed(*failure);
    }
}

void LogStore::notify()
{
    Q_EMIT changed();
}

void LogStore::record(LogEntry entry)
{
    // A message may quote a peer's reply or an error text: no secret the app
    // holds is ever written to the log.
    entry.message = KnownSecrets::redact(entry.message);
    if (entry.details)
        entry.details = KnownSecrets::redact(*entry.details);
    m_entries.append(std::move(entry));
    // The oldest entries are at the front: with 301 in the list, one is removed there.
    if (m_entries.size() > maxEntries)
        m_entries.remove(0, m_entries.size() - maxEntries);
    notify();
    schedulePersist();
}

void LogStore::info(const QString& message, const QString& tag)
{
    // Read once, so that id and timestamp start from the same moment.
    const qint64 now = nowMicros();
    record(LogEntry{freshLogEntryId(now), now, LogLevel::info, tag, message, std::nullopt});
}

void LogStore::warning(const QString& message, const QString& tag, const std::optional<QString>& details)
{
    const qint64 now = nowMicros();
    std::optional<QString> d;
    if (details && !details->isEmpty())
        d = details;
    record(LogEntry{freshLogEntryId(now), now, LogLevel::warning, tag, message, d});
}

void LogStore::error(const QString& message, const QString& tag, const std::optional<QString>& details,
                     const std::optional<QString>& error, const std::optional<QString>& stackTrace)
{
    // Joins the parts that were given. Details "d" and error "e" make "d", a newline and
    // "Exception: e"; trimmed() drops the last newline. With no parts the entry has no details.
    QString text;
    if (details && !details->isEmpty())
        text += *details + QLatin1Char('\n');
    if (error)
        text += QStringLiteral("Exception: ") + *error + QLatin1Char('\n');
    if (stackTrace)
        text += QStringLiteral("Stack trace:\n") + *stackTrace + QLatin1Char('\n');
    std::optional<QString> d;
    if (!text.isEmpty())
        d = text.trimmed();
    const qint64 now = nowMicros();
    record(LogEntry{freshLogEntryId(now), now, LogLevel::error, tag, message, d});
}

void LogStore::recordCrash(const QString& error, const QString& stackTrace)
{
    // Redacted here as well as in record(), because m_lastCrash and the crash file take the entry
    // before record() sees it.
    const QString details = KnownSecrets::redact(
        (QStringLiteral("Crash: ") + error + QStringLiteral("\nStack trace:\n") + stackTrace).trimmed());
    const qint64 now = nowMicros();
    LogEntry entry{freshLogEntryId(now),         now,    LogLevel::crash, QStringLiteral("CRASH"),
                   KnownSecrets::redact(error), details};
    // Set before record() emits `changed`, so listeners see the crash and its list entry together.
    m_lastCrash = entry;
    startDetached(persistCrash(entry));
    record(entry);
}

void LogStore::schedulePersist()
{
    // start() restarts a running timer: entries at 0, 200 and 400 ms lead to one save at 900 ms.
    m_persistTimer.start();
}

QByteArray LogStore::encodeEntries() const
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& e : m_entries)
        array.push_back(e.toJson());
    // The replace handler substitutes bytes that are not valid UTF-8. The default handler would
    // throw, and one bad string would stop the whole list from being saved.
    return QByteArray::fromStdString(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The list is encoded after the path is known, so entries recorded during that wait are included.
// The background write then works on those bytes, not on m_entries. Without a path neither persist
// signal is emitted.
QCoro::Task<> LogStore::persistLogs()
{
    QPointer self(this);
    const auto path = co_await getFile(logsFileName);
    if (!self || !path)
        co_return;
    // The outcome is carried out of the try block so that the `self` check comes before
    // persistFinished() touches members, on success and on failure.
    std::optional<QString> failure;
    try {
        co_await writeFileAtomicallyInBackground(*path, encodeEntries());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    persistFinished(failure);
}

// Works on its own copy of the entry, so a newer crash or clearLastCrash() does not change what is
// being written. A failure is printed; persistFailed is about the list.
QCoro::Task<> LogStore::persistCrash(LogEntry entry)
{
    QPointer self(this);
    const auto path = co_await getFile(crashFileName);
    if (!self || !path)
        co_return;
    try {
        const auto json = entry.toJson();
        co_await writeFileAtomicallyInBackground(
            *path, QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } catch (const std::exception& e) {
        console(QStringLiteral("[LogStore] Failed to persist crash: %1").arg(errorText(e)));
    }
}

QCoro::Task<> LogStore::clearLogs()
{
    // Memory is emptied and listeners are told first, so the screen does not wait for the disk.
    // Once the path is known, the deletion needs no members.
    m_entries.clear();
    notify();
    QPointer self(this);
    const auto path = co_await getFile(logsFileName);
    if (!self || !path)
        co_return;
    try {
        co_await removeFileInBackground(*path);
    } catch (const std::exception& e) {
        console(QStringLiteral("[LogStore] Failed to delete logs file: %1").arg(errorText(e)));
    }
}

QCoro::Task<> LogStore::clearLastCrash()
{
    // Drops the separate crash record and its file; the crash's entry in the list stays.
    m_lastCrash.reset();
    notify();
    QPointer self(this);
    const auto path = co_await getFile(crashFileName);
    if (!self || !path)
        co_return;
    try {
        co_await removeFileInBackground(*path);
    } catch (const std::exception& e) {
        console(QStringLiteral("[LogStore] Failed to delete crash file: %1").arg(errorText(e)));
    }
}

QString LogStore::exportAsPlainText() const
{
    QString out;
    auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    line(QStringLiteral("=== TARVIK TERMINAL - APPLICATION LOGS ==="));
    line(QStringLiteral("Exported at: ") + formatLocalIso(nowMicros()));
    line(QStringLiteral("Total entries: ") + QString::number(m_entries.size()));
    if (m_lastCrash) {
        line(QString());
        line(QStringLiteral("--- LAST RECORDED CRASH ---"));
        line(QStringLiteral("Time: ") + m_lastCrash->isoTimestamp());
        line(QStringLiteral("Tag: ") + m_lastCrash->tag);
        line(QStringLiteral("Message: ") + m_lastCrash->message);
        if (m_lastCrash->details) {
            line(QStringLiteral("Details:"));
            line(*m_lastCrash->details);
        }
    }
    line(QString());
    line(QStringLiteral("--- LOG ENTRIES (Newest to Oldest) ---"));
    // New entries are appended at the end, so walking backwards gives the newest first.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        // A single arg() call with four strings fills the markers in one pass, so a "%1" inside a
        // message is left alone.
        line(QStringLiteral("[%1] [%2] [%3] %4").arg(it->timeOfDay(), logLevelLabel(it->level), it->tag, it->message));
        if (it->details && !it->details->isEmpty()) {
            line(QStringLiteral("  Details:"));
            for (const QString& d : it->details->split(QLatin1Char('\n')))
                line(QStringLiteral("    ") + d);
        }
    }
    return out;
}

void LogStore::flushPendingWrites()
{
    // Waiting comes first: an older write still under way could otherwise land after the one below
    // and put back a shorter list.
    waitForBackgroundWrites();
    // A running timer marks a list not yet handed to a write. The cached directory is used because
    // getFile() would have to be awaited, which this function cannot do.
    if (!m_persistTimer.isActive() || !m_storageDir)
        return;
    m_persistTimer.stop();
    try {
        writeFileAtomically(QDir(*m_storageDir).filePath(logsFileName), encodeEntries());
    } catch (const std::exception& e) {
        console(QStringLiteral("[LogStore] Failed to persist logs: %1").arg(errorText(e)));
    }
}

} // namespace tarvik

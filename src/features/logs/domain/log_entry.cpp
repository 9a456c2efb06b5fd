/*
 * Turns log entries into JSON objects and back, and names the levels for storage and display.
 * Names written by toJson() are read back through logLevelFromName(), which compares with the same
 * function that wrote them. fromJson() fills in absent members, taking a missing id from
 * freshLogEntryId(), but throws when a text member has another type, so the caller has to decide
 * about such an entry.
 */
#include "features/logs/domain/log_entry.h"

#include "core/util/local_timestamp.h"

#include <stdexcept>

namespace tarvik {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::warning: return QStringLiteral("warning");
    case LogLevel::error: return QStringLiteral("error");
    case LogLevel::crash: return QStringLiteral("crash");
    }
    return QStringLiteral("info");
}

QString logLevelLabel(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warning: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
    case LogLevel::crash: return QStringLiteral("CRASH");
    }
    return QStringLiteral("INFO");
}

LogLevel logLevelFromName(const QString& name)
{
    for (LogLevel l : {LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::crash}) {
        if (logLevelName(l) == name)
            return l;
    }
    return LogLevel::info;
}

QString freshLogEntryId(qint64 nowMicros)
{
    // Entries made within the same microsecond must still be told apart: the
    // logs screen keys its open-details set by id.
    static qint64 last = 0;
    // With `last` at 1000, a call for 1000 gives 1001 and a following call for 990 gives 1002, so
    // ids keep rising even when the clock steps back.
    const qint64 id = nowMicros > last ? nowMicros : last + 1;
    last = id;
    return QString::number(id);
}

nlohmann::ordered_json LogEntry::toJson() const
{
    nlohmann::ordered_json o;
    o["id"] = id.toStdString();
    o["timestamp"] = isoTimestamp().toStdString();
    o["level"] = logLevelName(level).toStdString();
    o["tag"] = tag.toStdString();
    o["message"] = message.toStdString();
    if (details && !details->isEmpty())
        o["details"] = details->toStdString();
    return o;
}

namespace {
// Absent or null: none. A string: its text. Anything else aborts the load.
std::optional<QString> optionalString(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

LogEntry LogEntry::fromJson(const nlohmann::json& object, qint64 nowMicros)
{
    LogEntry e;
    const auto id = optionalString(object, "id");
    e.id = id ? *id : freshLogEntryId(nowMicros);
    const auto ts = optionalString(object, "timestamp");
    // A timestamp that does not parse falls back to nowMicros instead of failing the entry.
    const auto parsed = ts ? parseIsoMicros(*ts) : std::nullopt;
    e.timestampMicros = parsed ? *parsed : nowMicros;
    // Read without optionalString(): a number here gives info, where it would throw for the text
    // members.
    auto levelIt = object.find("level");
    e.level = (levelIt != object.end() && levelIt->is_string())
        ? logLevelFromName(QString::fromStdString(levelIt->get<std::string>()))
        : LogLevel::info;
    e.tag = optionalString(object, "tag").value_or(QStringLiteral("APP"));
    e.message = optionalString(object, "message").value_or(QString());
    e.details = optionalString(object, "details");
    return e;
}

QString LogEntry::isoTimestamp() const
{
    return formatLocalIso(timestampMicros);
}

QString LogEntry::timeOfDay() const
{
    // Ten characters of date and one separator come first, so the time starts at 11; 12 characters
    // cover HH:mm:ss, the point and three digits.
    return isoTimestamp().mid(11, 12);
}

} // namespace tarvik

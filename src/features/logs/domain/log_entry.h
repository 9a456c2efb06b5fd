#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tarvik {

enum class LogLevel { info, warning, error, crash };

// "info", "warning", "error", "crash".
QString logLevelName(LogLevel level);
// "INFO", "WARN", "ERROR", "CRASH".
QString logLevelLabel(LogLevel level);
// The level whose name is `name`; info for anything else.
LogLevel logLevelFromName(const QString& name);

// One application log record. Value type; `timestampMicros` is microseconds
// since the Unix epoch, shown in local time.
struct LogEntry {
    QString id;
    qint64 timestampMicros = 0;
    LogLevel level = LogLevel::info;
    QString tag;
    QString message;
    std::optional<QString> details;

    bool operator==(const LogEntry&) const = default;

    // Entry object with keys id, timestamp, level, tag, message[, details];
    // details only when present and non-empty.
    nlohmann::ordered_json toJson() const;

    // Reads an entry object. Missing or null members get defaults (fresh id,
    // `nowMicros`, info, "APP", ""); a member of the wrong JSON type throws
    // std::invalid_argument.
    static LogEntry fromJson(const nlohmann::json& object, qint64 nowMicros);

    // Full ISO timestamp (local, no zone).
    QString isoTimestamp() const;
    // "HH:mm:ss.zzz" of the timestamp.
    QString timeOfDay() const;
};

// A fresh identifier: the current time in microseconds, bumped when needed so
// that no two fresh ids of one process are equal.
QString freshLogEntryId(qint64 nowMicros);

} // namespace tarvik

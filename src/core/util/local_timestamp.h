#pragma once

#include <QString>

#include <optional>

namespace tarvik {

// Local date-times with microsecond resolution, held as microseconds since the
// Unix epoch.
//
// formatLocalIso: ISO 8601 extended form in local time without a zone
// designator, four-digit year, milliseconds always and microseconds when
// non-zero: "2025-03-14T09:26:53.589" or "2025-03-14T09:26:53.589793".
// Characters 11..22 (0-based) are always the time of day "HH:mm:ss.zzz".
QString formatLocalIso(qint64 micros);

// Parses an ISO 8601 date-time: date alone, or date and time separated by "T"
// or a space, optional seconds and fraction (any number of digits, cut to
// microseconds) and an optional "Z" or ±hh:mm zone. Without a zone the text is
// local time. Returns none for anything else.
std::optional<qint64> parseIsoMicros(const QString& text);

} // namespace tarvik

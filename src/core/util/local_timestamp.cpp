/*
 * Converts between microseconds since the Unix epoch and ISO 8601 text by way of QDateTime, which
 * holds nothing finer than milliseconds, so both directions carry the last digits separately. Text
 * without a zone counts as local time in both, so parseIsoMicros reads back what formatLocalIso
 * writes, except where a clock change makes a local time ambiguous.
 */
#include "core/util/local_timestamp.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace tarvik {

QString formatLocalIso(qint64 micros)
{
    qint64 ms = micros / 1000;
    qint64 us = micros % 1000;
    // Division truncates toward zero, so a time before the epoch leaves a negative rest: -1 gives
    // ms 0 and us -1, which borrowing turns into ms -1 and us 999.
    if (us < 0) {
        us += 1000;
        ms -= 1;
    }
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                      .arg(d.year(), 4, 10, QLatin1Char('0'))
                      .arg(d.month(), 2, 10, QLatin1Char('0'))
                      .arg(d.day(), 2, 10, QLatin1Char('0'))
                      .arg(t.hour(), 2, 10, QLatin1Char('0'))
                      .arg(t.minute(), 2, 10, QLatin1Char('0'))
                      .arg(t.second(), 2, 10, QLatin1Char('0'))
                      .arg(t.msec(), 3, 10, QLatin1Char('0'));
    if (us != 0)
        out += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return out;
}

std::optional<qint64> parseIsoMicros(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QTime time(hour, minute, second);
    if (!time.isValid())
        return std::nullopt;
    QString fraction = m.captured(7);
    // Digits are cut, not rounded: "5" becomes 500000 and "1234567" becomes 123456.
    fraction = fraction.left(6).leftJustified(6, QLatin1Char('0'));
    const qint64 subMicros = m.captured(7).isEmpty() ? 0 : fraction.toLongLong();

    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0) {
        dt = QDateTime(date, time, Qt::UTC);
    } else {
        // "-05:30" and "-0530" both give the digits "0530" and an offset of -19800 seconds.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int offH = digits.left(2).toInt();
        const int offM = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        dt = QDateTime(date, time, QTimeZone(sign * (offH * 3600 + offM * 60)));
    }
    // The pattern admits offsets no zone can have, such as +99; those end here.
    if (!dt.isValid())
        return std::nullopt;
    // QTime was never given the fraction, so it is not counted twice.
    return dt.toMSecsSinceEpoch() * 1000 + subMicros;
}

} // namespace tarvik

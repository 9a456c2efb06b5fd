/*
 * Words the state of a download for display and measures its speed. The line functions share
 * megabytesText and percentText, so their figures look alike. DownloadRateMeter keeps recent
 * samples from add; bytesPerSecond compares the oldest with the newest, and secondsLeft builds on
 * that speed, giving nothing when there is no usable figure.
 */
#include "features/ai/domain/download_progress.h"

#include <cmath>

namespace tarvik {

QString megabytesText(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

QString percentText(double progress)
{
    return QString::number(progress * 100.0, 'f', 0);
}

QString downloadingLine(const DownloadProgress& progress)
{
    QString line = QStringLiteral("Downloading... ") + percentText(progress.progress) + QStringLiteral("% (")
        + megabytesText(progress.receivedBytes) + QStringLiteral(" MB");
    if (progress.totalBytes >= 1)
        line += QStringLiteral(" / ") + megabytesText(progress.totalBytes) + QStringLiteral(" MB");
    return line + QLatin1Char(')');
}

QString pausedLine(const DownloadProgress& progress)
{
    return QStringLiteral("Paused (") + percentText(progress.progress) + QStringLiteral("% - ")
        + megabytesText(progress.receivedBytes) + QStringLiteral(" MB saved)");
}

QString partialLine(qint64 partialBytes)
{
    return QStringLiteral("Partial download saved: ") + megabytesText(partialBytes) + QStringLiteral(" MB");
}

void DownloadRateMeter::add(qint64 nowMs, qint64 receivedBytes)
{
    if (!m_samples.isEmpty() && (receivedBytes < m_samples.last().bytes || nowMs < m_samples.last().ms))
        m_samples.clear();
    // With a sample each second from 0 to 6000 ms, the one at 0 goes and the one at 1000 becomes
    // the first, giving a span of 5000 ms.
    m_samples.append({nowMs, receivedBytes});
    // Keep one sample older than the window so the span covers it whole.
    while (m_samples.size() > 2 && nowMs - m_samples.at(1).ms >= windowMs)
        m_samples.removeFirst();
}

std::optional<double> DownloadRateMeter::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    const qint64 spanMs = m_samples.last().ms - m_samples.first().ms;
    // A short span gives a jumpy figure, and a zero one would divide by zero below.
    if (spanMs < 1000)
        return std::nullopt;
    return static_cast<double>(m_samples.last().bytes - m_samples.first().bytes) * 1000.0 / static_cast<double>(spanMs);
}

std::optional<qint64> DownloadRateMeter::secondsLeft(qint64 receivedBytes, qint64 totalBytes) const
{
    const std::optional<double> rate = bytesPerSecond();
    if (!rate || *rate <= 0.0 || totalBytes <= 0 || receivedBytes > totalBytes)
        return std::nullopt;
    // Rounded up, so 0 appears only when nothing is left: 10 MB at 3 MB/s gives 4 seconds.
    const double seconds = std::ceil(static_cast<double>(totalBytes - receivedBytes) / *rate);
    // A rate near zero would give an absurd figure: say nothing instead.
    if (seconds > 30.0 * 24 * 3600)
        return std::nullopt;
    return static_cast<qint64>(seconds);
}

QString speedText(double bytesPerSecond)
{
    if (bytesPerSecond >= 1048576.0)
        return QString::number(bytesPerSecond / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
    // Below 1 MiB/s the figure is in whole units of 1024 bytes, and a negative speed shows as 0.
    return QString::number(std::max(0.0, std::round(bytesPerSecond / 1024.0)), 'f', 0) + QStringLiteral(" KB/s");
}

QString timeLeftText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s left").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
    // 3900 seconds give 1 hour and 300 / 60 = 5 minutes, padded to "1 h 05 min left"; leftover
    // seconds are dropped.
    return QStringLiteral("%1 h %2 min left").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

} // namespace tarvik

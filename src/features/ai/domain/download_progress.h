#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tarvik {

enum class DownloadStatus { downloading, paused, verifying, completed, error, cancelled };

// One report on a model download, keyed by the catalog file name.
struct DownloadProgress {
    QString fileName;
    // 0.0 to 1.0; 0.0 while the total is unknown.
    double progress = 0.0;
    qint64 receivedBytes = 0;
    // 0 when unknown.
    qint64 totalBytes = 0;
    DownloadStatus status = DownloadStatus::downloading;
    // Only with `error`.
    std::optional<QString> errorMessage;

    bool operator==(const DownloadProgress&) const = default;
};

// A byte count in MiB with one decimal ("189.5").
QString megabytesText(qint64 bytes);
// progress × 100 without decimals ("42").
QString percentText(double progress);
// "Downloading... 42% (189.5 MB / 469.0 MB)"; the total only when known.
QString downloadingLine(const DownloadProgress& progress);
// "Paused (42% - 189.5 MB saved)".
QString pausedLine(const DownloadProgress& progress);
// "Partial download saved: 10.0 MB".
QString partialLine(qint64 partialBytes);

// Speed of a running download over the last few seconds, and the time left
// from it. Fed with the received byte count at monotonic times; a jump back
// (a restart from zero) starts a new measurement.
class DownloadRateMeter {
public:
    static constexpr qint64 windowMs = 5000;

    void add(qint64 nowMs, qint64 receivedBytes);
    void reset() { m_samples.clear(); }
    // Bytes per second, or none before a second's worth of samples.
    std::optional<double> bytesPerSecond() const;
    // Whole seconds left at the current speed, or none when unknown.
    std::optional<qint64> secondsLeft(qint64 receivedBytes, qint64 totalBytes) const;

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    QList<Sample> m_samples;
};

// "3.2 MB/s", "850 KB/s".
QString speedText(double bytesPerSecond);
// "45 s left", "2 min 10 s left", "1 h 05 min left".
QString timeLeftText(qint64 seconds);

} // namespace tarvik

Q_DECLARE_METATYPE(tarvik::DownloadProgress)

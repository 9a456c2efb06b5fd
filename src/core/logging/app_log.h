#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarvik {

// The application's log as every part of the program writes to it: four
// calls, each with a short tag naming the source ("SSH", "SECURITY", …).
// Implemented by the log store; core code depends only on this.
class AppLog {
public:
    virtual ~AppLog() = default;

    virtual void info(const QString& message, const QString& tag) = 0;
    virtual void warning(const QString& message, const QString& tag,
                         const std::optional<QString>& details = std::nullopt) = 0;
    virtual void error(const QString& message, const QString& tag, const std::optional<QString>& details = std::nullopt,
                       const std::optional<QString>& error = std::nullopt,
                       const std::optional<QString>& stackTrace = std::nullopt) = 0;
    virtual void recordCrash(const QString& error, const QString& stackTrace) = 0;
    // Writes what is pending now (a fatal message is about to end the process).
    virtual void flushPendingWrites() = 0;
};

// The process's log. Installed once by the composition root (tests install
// their own); held weakly, so a log that is gone is simply not written to.
// Before one is installed, and after it is gone, entries are dropped.
void installAppLog(std::weak_ptr<AppLog> log);

// Runs `write` against the installed log on the thread that installed it
// (the UI thread): at once when called there, queued otherwise. Nothing
// happens without a log. Never throws: a failure to log is swallowed.
void withAppLog(std::function<void(AppLog&)> write);

// Shorthands for the common calls; callable from any thread.
namespace applog {
void info(const QString& message, const QString& tag);
void warning(const QString& message, const QString& tag, const std::optional<QString>& details = std::nullopt);
void error(const QString& message, const QString& tag, const std::optional<QString>& details = std::nullopt);
} // namespace applog

} // namespace tarvik

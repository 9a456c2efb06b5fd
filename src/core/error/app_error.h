#pragma once

#include <QString>

#include <array>
#include <exception>
#include <string>

namespace tarvik {

// Base of every failure this application raises. Carries a user-readable text
// and the call stack at the point of construction, so that uncaught errors can
// be logged with a stack trace. Every secret the app knows (KnownSecrets) is
// replaced in the text when the error is made.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    ~AppError() override = default;

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }
    // Symbolised frames, one per line; empty when none were captured.
    QString stackTrace() const;

private:
    QString m_message;
    std::string m_what;
    std::array<void*, 32> m_frames{};
    int m_frameCount = 0;
};

// A lookup or call that the program's own logic should never make.
class ProgrammingError : public AppError {
public:
    using AppError::AppError;
};

// A closed SSH transport used after teardown; the uncaught-error hook treats it
// as a warning rather than a crash.
class TransportClosedError : public AppError {
public:
    using AppError::AppError;
};

// Text of any exception: the AppError message, or what() otherwise.
QString errorText(const std::exception& e);
// Stack trace carried by the exception, or empty.
QString errorStackTrace(const std::exception& e);

} // namespace tarvik

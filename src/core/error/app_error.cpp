#include "core/error/app_error.h"

#include "core/util/known_secrets.h"

#include <execinfo.h>

#include <cstdlib>

namespace tarvik {

// An error's text may quote what a peer sent back (an error page that repeats
// the request's headers): a secret the app holds never survives into it.
AppError::AppError(QString message)
    : m_message(KnownSecrets::redact(message)),
      m_what(m_message.toStdString())
{
    m_frameCount = ::backtrace(m_frames.data(), static_cast<int>(m_frames.size()));
}

QString AppError::stackTrace() const
{
    if (m_frameCount <= 1)
        return {};
    // Frame 0 is this constructor; leave it out.
    char** symbols = ::backtrace_symbols(m_frames.data() + 1, m_frameCount - 1);
    if (!symbols)
        return {};
    QString out;
    for (int i = 0; i < m_frameCount - 1; ++i) {
        out += QStringLiteral("#%1 %2\n").arg(i).arg(QString::fromLocal8Bit(symbols[i]));
    }
    std::free(symbols);
    return out.trimmed();
}

QString errorText(const std::exception& e)
{
    if (auto app = dynamic_cast<const AppError*>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

QString errorStackTrace(const std::exception& e)
{
    if (auto app = dynamic_cast<const AppError*>(&e))
        return app->stackTrace();
    return {};
}

} // namespace tarvik

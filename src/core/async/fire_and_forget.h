#pragma once

#include "core/async/uncaught_error_hook.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace tarvik {

namespace detail {
template<typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}
} // namespace detail

// Starts (or keeps running) a coroutine nobody waits for. An exception that
// escapes it goes to the uncaught-error hook instead of vanishing.
template<typename T>
void startDetached(QCoro::Task<T>&& task)
{
    detail::runDetached<T>(std::move(task));
}

// Runs `fn` on the event loop of `context` later; dropped when the context is
// gone. An exception escaping `fn` goes to the uncaught-error hook.
void invokeLater(QObject* context, std::function<void()> fn);

} // namespace tarvik

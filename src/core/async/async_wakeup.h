#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <vector>

namespace tarvik {

// A point where coroutines wait until something they check may have
// changed. `co_await wakeup.wait()` suspends; `notify()` resumes every
// waiting coroutine later from the context's event loop (never inside the
// notify call), once however often it was called meanwhile. A notification
// with nobody waiting is dropped: waiters check their condition before
// waiting, in a loop.
//
// Unlike awaiting a Qt signal with QCoro 0.8, a burst of notifications never
// resumes a coroutine that has moved on (QCoro queues one resume per emission
// and the extra ones reach a destroyed frame).
class AsyncWakeup {
public:
    explicit AsyncWakeup(QObject* context) : m_context(context) {}
    AsyncWakeup(const AsyncWakeup&) = delete;
    AsyncWakeup& operator=(const AsyncWakeup&) = delete;

    struct Awaiter {
        AsyncWakeup* wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { wakeup->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    void notify()
    {
        if (m_waiting.empty() || m_posted || !m_context)
            return;
        m_posted = true;
        QMetaObject::invokeMethod(
            m_context.data(),
            [this, alive = std::weak_ptr<int>(m_alive)] {
                if (alive.expired())
                    return;
                m_posted = false;
                std::vector<std::coroutine_handle<>> waiting;
                waiting.swap(m_waiting);
                for (std::coroutine_handle<> handle : waiting) {
                    // A resumed coroutine may end the owner of this wakeup.
                    if (alive.expired())
                        return;
                    handle.resume();
                }
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QObject> m_context;
    std::vector<std::coroutine_handle<>> m_waiting;
    bool m_posted = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tarvik

/*
 * Queues a callable on a context's event loop, even when called from that same thread, and catches
 * what it throws before it can unwind into Qt.
 */
#include "core/async/fire_and_forget.h"

#include <QMetaObject>

namespace tarvik {

void invokeLater(QObject* context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        context,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                reportUncaughtError(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

} // namespace tarvik

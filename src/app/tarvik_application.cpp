/*
 * Passes events through Qt's normal delivery and turns an exception that escapes a handler into a
 * report, so the event loop keeps running.
 */
#include "app/tarvik_application.h"

#include "core/error/app_error.h"
#include "core/error/error_hooks.h"

namespace tarvik {

TarvikApplication::TarvikApplication(int& argc, char** argv) : QApplication(argc, argv)
{}

bool TarvikApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportToolkitError(errorText(e), errorStackTrace(e));
    } catch (...) {
        reportToolkitError(QStringLiteral("Unknown error in an event handler"), std::nullopt);
    }
    // False tells Qt the event was not handled.
    return false;
}

} // namespace tarvik

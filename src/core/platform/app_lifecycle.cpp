/*
 * Turns window changes and the screen lock signals of logind into single "left" and "came back"
 * notifications. Every source ends in evaluate(), which reads the current state of the window and
 * m_screenLocked instead of trusting the event. m_away remembers what was last announced, so
 * several events for one change emit one signal.
 */
#include "core/platform/app_lifecycle.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QEvent>

#include <unistd.h>

namespace tarvik {

DesktopLifecycle::DesktopLifecycle(QWindow* window, QObject* parent) : AppLifecycle(parent), m_window(window)
{
    // Without a window the logind signals are still connected, but evaluate() returns early and
    // nothing is emitted.
    if (m_window) {
        m_window->installEventFilter(this);
        connect(m_window, &QWindow::visibilityChanged, this, [this] { evaluate(AppLifecycleState::hidden); });
        connect(m_window, &QWindow::activeChanged, this, [this] { evaluate(AppLifecycleState::hidden); });
    }
    watchLogind();
}

void DesktopLifecycle::watchLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    if (!manager.isValid())
        return;
    // Lock and Unlock are sent by the session object, so its path is needed first. If any step
    // here fails, screen locking goes unnoticed and only the window counts.
    const QDBusReply<QDBusObjectPath> session =
        manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(getpid()));
    if (!session.isValid())
        return;
    const QString path = session.value().path();
    bus.connect(QStringLiteral("org.freedesktop.login1"), path, QStringLiteral("org.freedesktop.login1.Session"),
                QStringLiteral("Lock"), this, SLOT(onLogindLock()));
    bus.connect(QStringLiteral("org.freedesktop.login1"), path, QStringLiteral("org.freedesktop.login1.Session"),
                QStringLiteral("Unlock"), this, SLOT(onLogindUnlock()));
}

void DesktopLifecycle::setScreenLocked(bool locked)
{
    // Set before evaluate(), which reads it.
    m_screenLocked = locked;
    evaluate(AppLifecycleState::paused);
}

bool DesktopLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window
        && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide
            || event->type() == QEvent::Show || event->type() == QEvent::Expose))
        evaluate(AppLifecycleState::hidden);
    // The event is only observed; the base class decides whether it goes on to the window.
    return AppLifecycle::eventFilter(watched, event);
}

void DesktopLifecycle::evaluate(AppLifecycleState leavingAs)
{
    if (!m_window)
        return;
    const bool hidden = !m_window->isVisible() || (m_window->windowStates() & Qt::WindowMinimized)
        || m_window->visibility() == QWindow::Hidden || m_window->visibility() == QWindow::Minimized;
    // A lock takes precedence over leavingAs. If the window is minimised first and the screen
    // locked later, only "hidden" is emitted, yet the lock still holds back "resumed" until it is
    // lifted.
    if (!m_away && (hidden || m_screenLocked)) {
        // Changed before the signal, so a slot that asks isAway() or causes another evaluate()
        // sees the new state.
        m_away = true;
        emit stateChanged(m_screenLocked ? AppLifecycleState::paused : leavingAs);
        return;
    }
    // Back only once it can be used again: shown, active, screen unlocked.
    if (m_away && !hidden && !m_screenLocked && m_window->isActive()) {
        m_away = false;
        emit stateChanged(AppLifecycleState::resumed);
    }
}

} // namespace tarvik

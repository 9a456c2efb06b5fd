#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace tarvik {

enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// Tells when the app leaves the foreground and comes back.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void stateChanged(tarvik::AppLifecycleState state);
};

// The desktop's version: the window minimised or hidden ("hidden") and the
// session's screen locking ("paused", from logind over the system bus where
// there is one) count as leaving; the window shown, not minimised, active
// and the screen unlocked again is "resumed". A mere focus change to another
// window is neither.
class DesktopLifecycle : public AppLifecycle {
    Q_OBJECT
public:
    explicit DesktopLifecycle(QWindow* window, QObject* parent = nullptr);

    bool isAway() const { return m_away; }
    // The session's screen lock (logind's Lock and Unlock signals).
    void setScreenLocked(bool locked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onLogindLock() { setScreenLocked(true); }
    void onLogindUnlock() { setScreenLocked(false); }

private:
    void evaluate(AppLifecycleState leavingAs);
    void watchLogind();

    QPointer<QWindow> m_window;
    bool m_away = false;
    bool m_screenLocked = false;
};

} // namespace tarvik

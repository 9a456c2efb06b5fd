#pragma once

#include "core/platform/app_lifecycle.h"
#include "core/platform/credential_prompt_broker.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/domain/lock_texts.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvik {

class GlyphPushButton;
class PendingResult;
class ProgressSpinner;

// The panel shown while the app is locked: title, state, the Unlock button
// (a spinner and "Verifying…" while a prompt is open), the hint and the last
// failure. Refreshed from the controller on every change.
//
// After a refused attempt the device may take the next one only later: the
// screen then counts down ("Try again in 25 seconds") once a second with
// the Unlock button disabled, and enables it when the time has come.
class LockScreen : public QWidget {
    Q_OBJECT
public:
    LockScreen(std::shared_ptr<AppLockController> controller, std::function<void()> unlock, LockTexts texts,
               QWidget* parent = nullptr);
    void refresh();
    QPushButton* unlockButton() const;
    // The countdown line, or empty while none runs.
    QString countdownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<AppLockController> m_controller;
    std::function<void()> m_unlock;
    LockTexts m_texts;
    QLabel* m_state;
    QLabel* m_saved;
    QLabel* m_hint;
    GlyphPushButton* m_button;
    QLabel* m_error;
    QLabel* m_countdown;
    QTimer* m_tick;
};

// The device-password question, asked inside the window.
class DevicePasswordPrompt : public QFrame {
    Q_OBJECT
public:
    DevicePasswordPrompt(const QString& reason, const QString& notice, QWidget* parent = nullptr);
    QLineEdit* input() const { return m_input; }

Q_SIGNALS:
    void answered(const QString& password);
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* m_input;
};

// Sits above everything the app shows (pages, dialogs, sheets, the CRT
// overlay). While the controller is locked it shows the opaque lock screen
// and the content underneath gets no input (sessions keep running). It feeds
// the window's lifecycle to the controller, prompts on start and on return
// when the controller asks, and presents the device-password question for
// every verification, locked or not.
//
// When it starts covering the window it remembers the widget that had the
// keyboard focus, and gives the focus back to it when it stops (after an
// unlock, or a return within the grace period), so typing goes on where it
// was. Snack bars wait while it covers the window and show afterwards.
class AppLockGate : public QWidget {
    Q_OBJECT
public:
    // `texts` name what is checked (the login password on a desktop).
    AppLockGate(std::shared_ptr<AppLockController> controller, std::shared_ptr<CredentialPromptBroker> prompts,
                AppLifecycle* lifecycle, QWidget* parent = nullptr,
                LockTexts texts = LockTexts::forPlatform(true));
    ~AppLockGate() override;

    LockScreen* lockScreen() const { return m_lockScreen; }
    DevicePasswordPrompt* passwordPrompt() const { return m_prompt; }
    QCoro::Task<> prompt();
    void didChangeAppLifecycleState(AppLifecycleState state);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    QCoro::Task<std::optional<QString>> askPassword(QString reason, QString notice);
    void layoutPrompt();

    std::shared_ptr<AppLockController> m_controller;
    std::shared_ptr<CredentialPromptBroker> m_prompts;
    QPointer<AppLifecycle> m_lifecycle;
    LockScreen* m_lockScreen;
    QWidget* m_scrim;
    QPointer<DevicePasswordPrompt> m_prompt;
    std::shared_ptr<PendingResult> m_promptResult;
    bool m_firstShown = false;
    bool m_blocking = false;
    QPointer<QWidget> m_focusBefore;
};

} // namespace tarvik

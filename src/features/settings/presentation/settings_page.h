#pragma once

#include "features/security/domain/lock_texts.h"
#include "features/security/domain/security_settings.h"
#include "features/terminal/domain/terminal_settings.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QStackedWidget;

namespace tarvik {

class AppLockController;
class AppearanceController;
class SecuritySettingsStore;
class SwitchButton;
class TerminalSettingsStore;

// Theme, terminal, on-screen keyboard, minimum PTY size and security on one
// page. The theme applies at once; everything else is edited on a copy and
// stored by Save (the security part applied through the lock controller,
// which locks the app at once when the lock is on). A failed save is shown
// and the copies stay for another try.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    const TerminalSettings& pendingTerminalSettings() const { return m_terminal; }
    const SecuritySettings& pendingSecuritySettings() const { return m_security; }
    std::optional<bool> deviceAvailable() const { return m_deviceAvailable; }

    QCoro::Task<> load();
    QCoro::Task<> save();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    QWidget* buildContent();

    std::shared_ptr<AppearanceController> m_appearance;
    std::shared_ptr<AppLockController> m_lock;
    std::shared_ptr<TerminalSettingsStore> m_terminalStore;
    std::shared_ptr<SecuritySettingsStore> m_securityStore;
    bool m_isMobile = false;
    LockTexts m_lockTexts;
    TerminalSettings m_terminal;
    SecuritySettings m_security;
    std::optional<bool> m_deviceAvailable;
    bool m_loaded = false;
    bool m_loadStarted = false;
    bool m_redrawing = false;

    QStackedWidget* m_stack;
    QButtonGroup* m_themes;
    QButtonGroup* m_modes;
    QWidget* m_terminalGroup;
    QLabel* m_fontValue;
    QSlider* m_font;
    QComboBox* m_scrollback;
    QComboBox* m_bell = nullptr;
    QLineEdit* m_termType;
    SwitchButton* m_keyboard;
    QLabel* m_recommended;
    QLabel* m_colsValue;
    QSlider* m_cols;
    QLabel* m_rowsValue;
    QSlider* m_rows;
    SwitchButton* m_appLock;
    QLabel* m_appLockText;
    QWidget* m_graceRow;
    QComboBox* m_grace;
    SwitchButton* m_savedPassword;
    QWidget* m_verifyRow;
    SwitchButton* m_verifyEach;
};

} // namespace tarvik

#pragma once

#include "core/theme/app_palette.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

namespace tarvik {

class AppLockGate;
class AppearanceController;
class CrtOverlay;
class DesktopLifecycle;
class Navigator;

// The root of the user interface: the one application window, titled
// "tarvik". Until the app lock controller has decided whether the app starts
// locked it shows only the background colour; then the navigation shell
// inside the in-window navigator, the CRT overlay above every page, dialog,
// sheet and snack bar for the CRT themes, and the lock gate above all of
// them. The whole look follows the appearance controller at once.
class TarvikApp : public QWidget {
    Q_OBJECT
public:
    explicit TarvikApp(QWidget* parent = nullptr);
    ~TarvikApp() override;

    Navigator* navigator() const { return m_navigator; }
    bool isReady() const { return m_ready; }
    // The overlay while a CRT theme is active, else null.
    CrtOverlay* crtOverlay() const { return m_crt; }
    AppLockGate* lockGate() const { return m_gate; }

Q_SIGNALS:
    void ready();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> start();
    void showHome();
    void applyAppearance();

    std::shared_ptr<AppearanceController> m_appearance;
    Navigator* m_navigator = nullptr;
    CrtOverlay* m_crt = nullptr;
    AppLockGate* m_gate = nullptr;
    DesktopLifecycle* m_lifecycle = nullptr;
    std::optional<AppThemeChoice> m_applied;
    bool m_ready = false;
};

} // namespace tarvik

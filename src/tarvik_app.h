#pragma once

#include "core/theme/app_palette.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace tarvik {

class AppearanceController;
class CrtOverlay;
class Navigator;

// The root of the user interface: the one application window, titled
// "tarvik". Until the start-up gate is through it shows only the background
// colour; then the navigation shell inside the in-window navigator, with the
// CRT overlay above every page, dialog, sheet and snack bar for the CRT
// themes. The whole look follows the appearance controller at once.
class TarvikApp : public QWidget {
    Q_OBJECT
public:
    explicit TarvikApp(QWidget* parent = nullptr);
    ~TarvikApp() override;

    Navigator* navigator() const { return m_navigator; }
    bool isReady() const { return m_ready; }
    // The overlay while a CRT theme is active, else null.
    CrtOverlay* crtOverlay() const { return m_crt; }

Q_SIGNALS:
    void ready();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showHome();
    void applyAppearance();

    std::shared_ptr<AppearanceController> m_appearance;
    Navigator* m_navigator = nullptr;
    CrtOverlay* m_crt = nullptr;
    std::optional<AppThemeChoice> m_applied;
    bool m_ready = false;
};

} // namespace tarvik

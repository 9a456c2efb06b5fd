#pragma once

#include "core/theme/app_palette.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <memory>
#include <optional>

namespace tarvik {

class AppLockGate;
class AppearanceController;
class CrtOverlay;
class DesktopLifecycle;
class Navigator;
class PreferencesStore;

// The root of the user interface: the one application window, titled
// "tarvik". Until the app lock controller has decided whether the app starts
// locked it shows only the background colour; then the navigation shell
// inside the in-window navigator, the CRT overlay above every page, dialog,
// sheet and snack bar for the CRT themes, and the lock gate above all of
// them. The whole look follows the appearance controller at once.
//
// The window's title follows the page on top ("tarvik" unless the page has a
// title of its own, as a terminal has). Ctrl+Q closes the window; closing it
// while sessions are live asks first, naming how many.
class TarvikApp : public QWidget {
    Q_OBJECT
public:
    explicit TarvikApp(QWidget* parent = nullptr);
    ~TarvikApp() override;

    // Where the window's size, position and maximised state are kept.
    static inline const QString geometryKey = QStringLiteral("window.geometry");

    // How many sessions are live now (the composition root knows them).
    void setLiveSessionCount(std::function<int()> count) { m_liveSessions = std::move(count); }
    // Puts the window where it was when it last closed (before it is shown);
    // a missing or unreadable record leaves the default size.
    void restoreSavedGeometry(const PreferencesStore& preferences);

    Navigator* navigator() const { return m_navigator; }
    bool isReady() const { return m_ready; }
    // The overlay while a CRT theme is active, else null.
    CrtOverlay* crtOverlay() const { return m_crt; }
    AppLockGate* lockGate() const { return m_gate; }

Q_SIGNALS:
    void ready();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> start();
    QCoro::Task<> confirmQuit(int live);
    void showHome();
    void applyAppearance();
    void refreshTitle();
    void saveGeometryNow();

    std::shared_ptr<AppearanceController> m_appearance;
    Navigator* m_navigator = nullptr;
    CrtOverlay* m_crt = nullptr;
    AppLockGate* m_gate = nullptr;
    DesktopLifecycle* m_lifecycle = nullptr;
    std::optional<AppThemeChoice> m_applied;
    bool m_ready = false;
    std::function<int()> m_liveSessions;
    bool m_quitConfirmed = false;
    bool m_askingToQuit = false;
    QPointer<QWidget> m_titledPage;
};

} // namespace tarvik

#include "tarvik_app.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/platform/credential_store.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/credential_prompt_broker.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/crt_overlay.h"
#include "features/home/presentation/home_page.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/presentation/app_lock_gate.h"
#include "features/settings/data/appearance_controller.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

TarvikApp::TarvikApp(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("tarvik"));
    setObjectName(QStringLiteral("TarvikApp"));
    resize(1180, 760);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    m_navigator->hide();
    layout->addWidget(m_navigator);

    m_appearance = locate<AppearanceController>();
    connect(m_appearance.get(), &AppearanceController::changed, this, &TarvikApp::applyAppearance);
    // A secret that could not be protected is said plainly, wherever the user is.
    connect(&CredentialNotices::instance(), &CredentialNotices::notice, this, [this](const QString& text) {
        m_navigator->showSnackBar({text, AppColors::warning(), {}, {}, 6000});
    });
    startDetached(m_appearance->init());
    applyAppearance();

    startDetached(start());
}

TarvikApp::~TarvikApp() = default;

void TarvikApp::paintEvent(QPaintEvent*)
{
    // Before the shell is shown: nothing but the background colour.
    QPainter p(this);
    p.fillRect(rect(), AppColors::bg());
}

void TarvikApp::applyAppearance()
{
    const AppThemeChoice choice = m_appearance->choice();
    // Setting the application style sheet repolishes (and repaints) every
    // widget; a notification that keeps the same theme (start-up without a
    // stored choice, selecting the current one) needs none of that.
    if (m_applied == choice)
        return;
    m_applied = choice;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        AppTokens::apply(*app);
    if (choice == AppThemeChoice::classic) {
        if (m_crt) {
            m_navigator->removeOverlay(m_crt);
            m_crt = nullptr;
        }
    } else if (!m_crt) {
        m_crt = new CrtOverlay(AppColors::accent(), 3);
        m_navigator->addOverlay(m_crt);
        // The lock gate stays outermost.
        if (m_gate)
            m_navigator->raiseOverlay(m_gate);
    } else {
        m_crt->setColor(AppColors::accent());
    }
    // Custom-painted widgets read the palette when they paint.
    update();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
}

QCoro::Task<> TarvikApp::start()
{
    QPointer<TarvikApp> self(this);
    // Nothing but the background until the lock state is known, so a locked
    // start never shows the content first.
    auto lock = locate<AppLockController>();
    co_await lock->init();
    if (!self)
        co_return;
    winId();
    m_lifecycle = new DesktopLifecycle(windowHandle(), this);
    m_gate = new AppLockGate(lock, locate<CredentialPromptBroker>(), m_lifecycle);
    m_navigator->addOverlay(m_gate);
    showHome();
}

void TarvikApp::showHome()
{
    m_navigator->setHome(new HomePage());
    m_navigator->show();
    m_ready = true;
    Q_EMIT ready();
}

} // namespace tarvik

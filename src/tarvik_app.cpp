#include "tarvik_app.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/platform/credential_store.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/crt_overlay.h"
#include "features/home/presentation/home_page.h"
#include "features/settings/data/appearance_controller.h"

#include <QApplication>
#include <QPainter>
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

    QTimer::singleShot(0, this, &TarvikApp::showHome);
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
    } else {
        m_crt->setColor(AppColors::accent());
    }
    // Custom-painted widgets read the palette when they paint.
    update();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
}

void TarvikApp::showHome()
{
    m_navigator->setHome(new HomePage());
    m_navigator->show();
    m_ready = true;
    Q_EMIT ready();
}

} // namespace tarvik

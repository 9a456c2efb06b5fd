#include "app/tarvik_app.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/logging/app_log.h"
#include "core/platform/credential_store.h"
#include "core/preferences/preferences_store.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/credential_prompt_broker.h"
#include "core/platform/abstract_platform_service.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/crt_overlay.h"
#include "features/home/presentation/home_page.h"
#include "features/logs/data/log_store.h"
#include "features/security/data/app_lock_controller.h"
#include "features/security/presentation/app_lock_gate.h"
#include "features/settings/data/appearance_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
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

    connect(m_navigator, &Navigator::stackChanged, this, &TarvikApp::refreshTitle);
    // Ctrl+Q on every desktop (QKeySequence::Quit is empty under some themes).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    m_appearance = locate<AppearanceController>();
    connect(m_appearance.get(), &AppearanceController::changed, this, &TarvikApp::applyAppearance);
    // A secret that could not be protected is said plainly, wherever the user is.
    connect(&CredentialNotices::instance(), &CredentialNotices::notice, this, [this](const QString& text) {
        m_navigator->showSnackBar({text, AppColors::warning(), {}, {}, 6000});
    });
    // A log that cannot be written (a full disk) is said once, not lost silently.
    if (ServiceLocator::instance().isRegistered<LogStore>())
        connect(locate<LogStore>().get(), &LogStore::persistFailed, this, [this](const QString& reason) {
            m_navigator->showSnackBar(
                {QStringLiteral("Could not save the application log: ") + reason, AppColors::danger(), {}, {}, 8000});
        });
    startDetached(m_appearance->init());
    applyAppearance();

    startDetached(start());
}

TarvikApp::~TarvikApp() = default;

void TarvikApp::refreshTitle()
{
    QWidget* top = m_navigator->topPage();
    if (top != m_titledPage) {
        if (m_titledPage)
            m_titledPage->removeEventFilter(this);
        m_titledPage = top;
        if (top)
            top->installEventFilter(this);
    }
    const QString title = top ? top->windowTitle() : QString();
    setWindowTitle(title.isEmpty() ? QStringLiteral("tarvik") : title);
}

bool TarvikApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titledPage && event->type() == QEvent::WindowTitleChange)
        refreshTitle();
    return QWidget::eventFilter(watched, event);
}

void TarvikApp::closeEvent(QCloseEvent* event)
{
    const int live = m_liveSessions && !m_quitConfirmed ? m_liveSessions() : 0;
    if (live <= 0) {
        saveGeometryNow();
        event->accept();
        return;
    }
    // Asked inside the window, once; the answer closes it or not.
    event->ignore();
    if (!m_askingToQuit)
        startDetached(confirmQuit(live));
}

QCoro::Task<> TarvikApp::confirmQuit(int live)
{
    m_askingToQuit = true;
    QPointer<TarvikApp> self(this);
    DialogSpec spec;
    spec.title = QStringLiteral("Quit tarvik?");
    spec.text = live == 1 ? QStringLiteral("1 session is still connected. Quitting ends it.")
                          : QStringLiteral("%1 sessions are still connected. Quitting ends them.").arg(live);
    spec.buttons = {{QStringLiteral("Cancel"), false, DialogButton::Style::text, false},
                    {QStringLiteral("Quit"), true, DialogButton::Style::danger, true}};
    const QVariant answer = co_await showStandardDialog(m_navigator, spec);
    if (!self)
        co_return;
    m_askingToQuit = false;
    if (answer.toBool()) {
        m_quitConfirmed = true;
        close();
    }
}

void TarvikApp::restoreSavedGeometry(const PreferencesStore& preferences)
{
    if (const std::optional<QString> saved = preferences.getString(geometryKey))
        restoreGeometry(QByteArray::fromBase64(saved->toLatin1()));
}

void TarvikApp::saveGeometryNow()
{
    // The write finishes before the process ends (main waits for the
    // background writes); a failure only costs the window's place.
    startDetached([](QString value) -> QCoro::Task<> {
        try {
            auto prefs = co_await PreferencesStore::obtain();
            co_await prefs->setString(geometryKey, std::move(value));
        } catch (const std::exception& e) {
            applog::warning(QStringLiteral("Could not save the window's place: ") + QString::fromUtf8(e.what()),
                            QStringLiteral("SYSTEM"));
        }
    }(QString::fromLatin1(saveGeometry().toBase64())));
}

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
    m_gate = new AppLockGate(lock, locate<CredentialPromptBroker>(), m_lifecycle, nullptr,
                             LockTexts::forPlatform(locate<AbstractPlatformService>()->isDesktop()));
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

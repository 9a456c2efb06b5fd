#include "tarvik_app.h"

#include "core/presentation/navigator.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

TarvikApp::TarvikApp(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("tarvik"));
    setObjectName(QStringLiteral("TarvikApp"));
    setAttribute(Qt::WA_StyledBackground, true);
    resize(1180, 760);
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);
    QTimer::singleShot(0, this, &TarvikApp::showHome);
}

TarvikApp::~TarvikApp() = default;

void TarvikApp::showHome()
{
    auto* home = new QWidget();
    home->setObjectName(QStringLiteral("HomePlaceholder"));
    auto* l = new QVBoxLayout(home);
    auto* label = new QLabel(QStringLiteral("TARVIK"), home);
    label->setAlignment(Qt::AlignCenter);
    l->addWidget(label);
    m_navigator->setHome(home);
    m_ready = true;
    Q_EMIT ready();
}

} // namespace tarvik

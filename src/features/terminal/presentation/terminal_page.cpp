#include "features/terminal/presentation/terminal_page.h"

#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/material_icons.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarvik {

TerminalPage::TerminalPage(ConnectionProfile profile, QWidget* parent)
    : QWidget(parent), m_profile(std::move(profile))
{
    setObjectName(QStringLiteral("TerminalPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_titleBar = new TitleBar(m_profile.name, this);
    m_titleBar->showBackButton();
    QToolButton* disconnect = m_titleBar->addAction(QStringLiteral("link_off"), QStringLiteral("Disconnect"));
    connect(disconnect, &QToolButton::clicked, this, &TerminalPage::disconnectAndClose);
    col->addWidget(m_titleBar);
    col->addStretch(1);
    col->addWidget(new MaterialIconWidget(QStringLiteral("terminal"), 48, &AppColors::textFaint, this), 0,
                   Qt::AlignHCenter);
    auto* label = new QLabel(m_profile.username + QLatin1Char('@') + m_profile.host + QLatin1Char(':')
                                 + QString::number(m_profile.port),
                             this);
    label->setObjectName(QStringLiteral("TerminalTarget"));
    label->setProperty("role", QStringLiteral("muted"));
    label->setAlignment(Qt::AlignCenter);
    col->addSpacing(12);
    col->addWidget(label);
    col->addStretch(2);
}

void TerminalPage::disconnectAndClose()
{
    if (m_closing)
        return;
    m_closing = true;
    if (Navigator* nav = Navigator::of(this))
        nav->pop(this, true);
}

bool TerminalPage::handleBack()
{
    disconnectAndClose();
    return true;
}

} // namespace tarvik

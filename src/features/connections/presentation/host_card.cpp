/*
 * Builds the card that shows one saved host. The constructor does all the work: it copies the
 * profile, lays out three rows (icon, name and badge; the login target; the buttons) and wires the
 * buttons. A click emits a signal carrying the stored copy, so whoever listens does the
 * connecting, editing or removing. Nothing here updates a card afterwards: a changed profile needs
 * a new card.
 */
#include "features/connections/presentation/host_card.h"

#include "core/presentation/common_widgets.h"
#include "core/theme/app_palette.h"
#include "core/util/control_characters.h"
#include "features/connections/presentation/badge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarvik {

HostCard::HostCard(const ConnectionProfile& profile, QWidget* parent) : QFrame(parent), m_profile(profile)
{
    setObjectName(QStringLiteral("HostCard"));
    setProperty("role", QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(0);

    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addWidget(new MaterialIconWidget(QStringLiteral("dns"), 24, &AppColors::accent, this));
    top->addSpacing(12);
    // A long name ends in "…" before the badge; the whole name is its tooltip.
    auto* name = new ElidedLabel(singleLineText(profile.name), this);
    name->setObjectName(QStringLiteral("HostName"));
    name->setProperty("role", QStringLiteral("titleMedium"));
    top->addWidget(name, 1);
    top->addSpacing(8);
    // m_badge gets its value only here and goes into the row right after, so a new AuthMethod
    // needs its own case.
    switch (profile.authMethod) {
    case AuthMethod::privateKey: m_badge = new Badge(QStringLiteral("key"), &AppColors::accent2, this); break;
    case AuthMethod::agent: m_badge = new Badge(QStringLiteral("agent"), &AppColors::accent2, this); break;
    case AuthMethod::password: m_badge = new Badge(QStringLiteral("password"), &AppColors::accent, this); break;
    }
    top->addWidget(m_badge);
    col->addLayout(top);

    col->addSpacing(8);
    auto* target = new ElidedLabel(
        singleLineText(profile.username + QLatin1Char('@') + profile.host + QLatin1Char(':')
                       + QString::number(profile.port)),
        this);
    target->setObjectName(QStringLiteral("HostTarget"));
    target->setProperty("role", QStringLiteral("muted"));
    col->addWidget(target);

    col->addSpacing(16);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(0);
    m_connect = new GlyphPushButton(QStringLiteral("terminal"), QStringLiteral("Connect"), QStringLiteral("filled"), 18,
                                    &AppColors::bg, this);
    m_edit = new GlyphPushButton(QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("text"), 18,
                                 &AppColors::accent, this);
    m_remove = new GlyphPushButton(QStringLiteral("delete_outline"), QStringLiteral("Remove"), QStringLiteral("text"),
                                   18, &AppColors::accent, this);
    actions->addWidget(m_connect);
    actions->addSpacing(8);
    actions->addWidget(m_edit);
    actions->addWidget(m_remove);
    // Takes the spare width, so the buttons stay together on the left.
    actions->addStretch(1);
    col->addLayout(actions);

    // The lambdas read m_profile at the time of the click, and `this` as context ends the
    // connection with the card.
    connect(m_connect, &QPushButton::clicked, this, [this] { emit connectRequested(m_profile); });
    connect(m_edit, &QPushButton::clicked, this, [this] { emit editRequested(m_profile); });
    connect(m_remove, &QPushButton::clicked, this, [this] { emit removeRequested(m_profile); });
}

} // namespace tarvik

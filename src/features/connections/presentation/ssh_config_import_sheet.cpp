/*
 * Lists parsed SSH config hosts as ticked checkboxes in a modal sheet and hands the picked aliases
 * back through the navigator. The constructor builds the sheet once from its arguments; after that
 * only the checkboxes and the Import button's text and enabled state change. Each toggle runs
 * refreshButton(), and Import reads the boxes at the moment of the click. Nothing is saved here:
 * whoever opened the sheet acts on the returned aliases.
 */
#include "features/connections/presentation/ssh_config_import_sheet.h"

#include "core/presentation/navigator.h"
#include "core/util/control_characters.h"
#include "features/connections/domain/ssh_config_import.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// PlainText matters because a QLabel detects rich text by itself: an alias such as "<b>x</b>"
// would otherwise be shown as bold markup rather than as written.
QLabel* plain(const QString& text, QWidget* parent, const QString& role, const QString& objectName = {})
{
    auto* l = new QLabel(singleLineText(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setProperty("role", role);
    if (!objectName.isEmpty())
        l->setObjectName(objectName);
    return l;
}
} // namespace

SshConfigImportSheet::SshConfigImportSheet(const QList<SshConfigHost>& hosts, const QList<SshConfigProblem>& problems,
                                           const QStringList& alreadyImported, const QString& localUser,
                                           QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SshConfigImportSheet"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Import from ~/.ssh/config"), this);
    title->setObjectName(QStringLiteral("DialogTitle"));
    col->addWidget(title);
    col->addWidget(plain(hosts.isEmpty() ? QStringLiteral("No hosts were found (a Host line with wildcards only is "
                                                          "not a host).")
                                         : QStringLiteral("Nothing in the file is run (ProxyCommand, LocalCommand, "
                                                          "Match exec). Hosts imported before are updated."),
                         this, QStringLiteral("muted")));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("ScrollContent"));
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    for (const SshConfigHost& host : hosts) {
        // An exact, case-sensitive match: with "web" imported before, "Web" is not marked as an
        // update.
        const bool again = alreadyImported.contains(host.alias);
        auto* box = new QCheckBox(singleLineText(host.alias) + (again ? QStringLiteral(" (update)") : QString()), body);
        box->setObjectName(QStringLiteral("SshConfigHostChoice"));
        box->setChecked(true);
        // Connected after setChecked(true), which itself emits toggled: refreshButton() uses
        // m_import, and that is still null while this loop runs.
        connect(box, &QCheckBox::toggled, this, &SshConfigImportSheet::refreshButton);
        // The two lists grow together, so index i is the same host in both. The box's text cannot
        // stand in for the alias, since it is cleaned and may end in " (update)".
        m_choices << box;
        m_aliases << host.alias;
        list->addWidget(box);
        list->addWidget(plain(describeSshConfigHost(host, localUser), body, QStringLiteral("bodySmall"),
                              QStringLiteral("SshConfigHostTakes")));
        if (!host.ignored.isEmpty())
            list->addWidget(plain(QStringLiteral("Not used: ") + host.ignored.join(QStringLiteral(", ")), body,
                                  QStringLiteral("note"), QStringLiteral("SshConfigHostIgnored")));
    }
    for (const SshConfigProblem& problem : problems)
        list->addWidget(plain(problem.text(), body, QStringLiteral("inputError"), QStringLiteral("SshConfigProblem")));
    list->addStretch(1);
    // The scroll area takes ownership of the parentless body here. The body's layout has to be set
    // before this call, or the body would not be shown.
    scroll->setWidget(body);
    col->addWidget(scroll, 1);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setProperty("variant", QStringLiteral("text"));
    m_import = new QPushButton(this);
    m_import->setObjectName(QStringLiteral("SshConfigImportButton"));
    m_import->setProperty("variant", QStringLiteral("filled"));
    row->addWidget(cancel);
    row->addWidget(m_import);
    col->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto* nav = Navigator::of(this))
            nav->closeModal(this);
    });
    // Collects the aliases in the order shown and exactly as they were parsed. A disabled button
    // emits no click, so this list has at least one entry.
    connect(m_import, &QPushButton::clicked, this, [this] {
        QStringList chosen;
        for (qsizetype i = 0; i < m_choices.size(); ++i)
            if (m_choices[i]->isChecked())
                chosen << m_aliases[i];
        if (auto* nav = Navigator::of(this))
            nav->closeModal(this, chosen);
    });
    // Gives the button its first text and state; without hosts that is a disabled "Import 0
    // hosts".
    refreshButton();
}

// Counts afresh on each call instead of tracking changes. Three hosts with two unticked give
// "Import 1 host"; unticking the last one disables the button.
void SshConfigImportSheet::refreshButton()
{
    qsizetype count = 0;
    for (QCheckBox* box : m_choices)
        count += box->isChecked() ? 1 : 0;
    m_import->setText(count == 1 ? QStringLiteral("Import 1 host") : QStringLiteral("Import %1 hosts").arg(count));
    m_import->setEnabled(count > 0);
}

} // namespace tarvik

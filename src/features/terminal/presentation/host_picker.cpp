/*
 * Shows the saved hosts in a modal dialog, waits for it to close and turns its result back into a
 * profile. Every list item carries its host's index in the hosts list under Qt::UserRole; the text
 * filter, the choice and the final lookup all work through that index, never through the displayed
 * line. The filter only hides rows, so the indexes stay valid while the user types. Choosing
 * closes the modal with an index, and cancelling closes it with an invalid QVariant, which becomes
 * an empty optional.
 */
#include "features/terminal/presentation/host_picker.h"

#include "core/presentation/navigator.h"
#include "core/util/control_characters.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {

QString hostLine(const ConnectionProfile& p)
{
    // Both halves go through singleLineText, so a saved name or host cannot break the row into
    // several lines.
    return singleLineText(p.name) + QStringLiteral("  \u2014  ")
        + singleLineText(p.username + QLatin1Char('@') + p.host + QLatin1Char(':') + QString::number(p.port));
}

// Up and Down in the filter field move the list's selection, so the hand
// never leaves the keyboard.
class FilterKeys : public QObject {
public:
    FilterKeys(QListWidget* list, QObject* parent) : QObject(parent), m_list(list) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Down && key->key() != Qt::Key_Up)
            return QObject::eventFilter(watched, event);
        const int step = key->key() == Qt::Key_Down ? 1 : -1;
        // Steps over the rows the text filter has hidden: with rows 1 and 2 hidden, Down from row
        // 0 lands on row 3. If no visible row is left in that direction, the selection stays where
        // it is.
        for (int row = m_list->currentRow() + step; row >= 0 && row < m_list->count(); row += step)
            if (!m_list->item(row)->isHidden()) {
                m_list->setCurrentRow(row);
                break;
            }
        // The key is consumed even when the selection could not move, so the line edit never
        // handles Up or Down itself.
        return true;
    }

private:
    QListWidget* m_list;
};

} // namespace

QCoro::Task<std::optional<ConnectionProfile>> pickHost(Navigator* navigator, QList<ConnectionProfile> hosts)
{
    // Checked before any widget is created, so nothing is left without an owner on this path.
    if (!navigator)
        co_return std::nullopt;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("HostPicker"));
    content->setMinimumWidth(420);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(24, 22, 24, 18);
    col->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Open a host in a new tab"), content);
    title->setObjectName(QStringLiteral("DialogTitle"));
    title->setTextFormat(Qt::PlainText);
    col->addWidget(title);
    auto* filter = new QLineEdit(content);
    filter->setObjectName(QStringLiteral("HostFilter"));
    filter->setPlaceholderText(QStringLiteral("Filter hosts"));
    filter->setAccessibleName(QStringLiteral("Filter hosts"));
    col->addWidget(filter);
    auto* list = new QListWidget(content);
    list->setObjectName(QStringLiteral("HostList"));
    list->setAccessibleName(QStringLiteral("Saved hosts"));
    list->setMinimumHeight(220);
    for (int i = 0; i < hosts.size(); ++i) {
        auto* item = new QListWidgetItem(hostLine(hosts[i]), list);
        // The index into hosts, read back by the filter and returned as the modal's result.
        item->setData(Qt::UserRole, i);
    }
    if (list->count() > 0)
        list->setCurrentRow(0);
    col->addWidget(list, 1);
    auto* empty = new QLabel(QStringLiteral("No saved hosts yet. Add one on the Hosts screen."), content);
    empty->setTextFormat(Qt::PlainText);
    empty->setProperty("role", QStringLiteral("muted"));
    empty->setWordWrap(true);
    empty->setVisible(hosts.isEmpty());
    list->setVisible(!hosts.isEmpty());
    col->addWidget(empty);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    auto* open = new QPushButton(QStringLiteral("Open"), content);
    open->setObjectName(QStringLiteral("OpenHostButton"));
    open->setProperty("variant", QStringLiteral("filled"));
    open->setAutoDefault(false);
    open->setEnabled(!hosts.isEmpty());
    row->addWidget(cancel);
    row->addWidget(open);
    col->addLayout(row);

    // Shared by Enter in the filter, activating a row and the Open button. The current item can be
    // a hidden one when the filter matches nothing, and Enter must not open a host the user cannot
    // see.
    auto choose = [content, list] {
        QListWidgetItem* item = list->currentItem();
        if (!item || item->isHidden())
            return;
        if (auto* nav = Navigator::of(content))
            nav->closeModal(content, item->data(Qt::UserRole));
    };
    // Parented to the line edit, so the event filter is destroyed together with it.
    filter->installEventFilter(new FilterKeys(list, filter));
    // Captures its own copy of hosts and matches the name, host and user separately, so typing the
    // separators or the port shown in the row finds nothing by them.
    QObject::connect(filter, &QLineEdit::textChanged, list, [list, open, hosts](const QString& text) {
        const QString needle = text.trimmed();
        int first = -1;
        for (int row = 0; row < list->count(); ++row) {
            const ConnectionProfile& p = hosts[list->item(row)->data(Qt::UserRole).toInt()];
            const bool shown = needle.isEmpty() || p.name.contains(needle, Qt::CaseInsensitive)
                || p.host.contains(needle, Qt::CaseInsensitive) || p.username.contains(needle, Qt::CaseInsensitive);
            list->item(row)->setHidden(!shown);
            if (shown && first < 0)
                first = row;
        }
        // Moves the selection only if the current row has just been hidden; a selected host that
        // still matches stays selected.
        if (first >= 0 && (!list->currentItem() || list->currentItem()->isHidden()))
            list->setCurrentRow(first);
        open->setEnabled(first >= 0);
    });
    QObject::connect(filter, &QLineEdit::returnPressed, content, choose);
    QObject::connect(list, &QListWidget::itemActivated, content, choose);
    QObject::connect(open, &QPushButton::clicked, content, choose);
    QObject::connect(cancel, &QPushButton::clicked, content, [content] {
        if (auto* nav = Navigator::of(content))
            nav->closeModal(content, QVariant());
    });

    // The coroutine is suspended here until the modal closes. hosts was taken by value and lives
    // in the coroutine's frame, so the index still refers to the same list afterwards.
    const QVariant result = co_await navigator->showDialog(content);
    bool ok = false;
    const int index = result.toInt(&ok);
    // toInt gives 0 on failure, which is also the first host's index, so ok must be tested as well
    // as the range.
    if (!result.isValid() || !ok || index < 0 || index >= hosts.size())
        co_return std::nullopt;
    co_return hosts[index];
}

} // namespace tarvik

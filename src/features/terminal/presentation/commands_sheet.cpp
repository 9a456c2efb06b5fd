/*
 * Shows the user's saved commands as a list of rows, with a form to add one and a delete button on
 * each row. The list is loaded from the store when the sheet is first shown; adding and deleting
 * write to the store and, on success, load it again. Everything the list shows comes from two
 * members, the loading flag and the loaded commands, and is rebuilt whole after they change.
 * Tapping a row hands its command to the paste callback and then closes the sheet. The store calls
 * are coroutines that may resume after the sheet is gone, so each one checks a guarded pointer
 * before it touches a member again.
 */
#include "features/terminal/presentation/commands_sheet.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/error/app_error.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/navigator.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"
#include "core/util/clock.h"
#include "features/terminal/data/frequent_commands_store.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvik {

namespace {
// One saved command: icon, label and command (each one line with an
// ellipsis), delete. A tap anywhere else pastes it.
class CommandRow : public QFrame {
public:
    // The tap callback is kept in a member for the mouse handler, while the delete callback moves
    // into the button's click connection and lives as long as that.
    CommandRow(const FrequentCommand& command, std::function<void()> onTap, std::function<void()> onDelete,
               QWidget* parent)
        : QFrame(parent),
          m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("CommandRow"));
        setCursor(Qt::PointingHandCursor);
        // The selector names this object, so the border and background stay off the labels inside,
        // which a plain property list would style as well.
        setStyleSheet(QStringLiteral("#CommandRow { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(AppColors::surface().name(), AppColors::border().name()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 6, 8);
        row->addWidget(
            new MaterialIconWidget(command.autoEnter ? QStringLiteral("keyboard_return") : QStringLiteral("terminal"),
                                   20, command.autoEnter ? &AppColors::accent : &AppColors::textMuted, this));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new ElidedLabel(command.label, this);
        title->setObjectName(QStringLiteral("CommandLabel"));
        auto* subtitle = new ElidedLabel(command.command, this);
        subtitle->setObjectName(QStringLiteral("CommandText"));
        subtitle->setFont(AppTokens::monospaceFont(12));
        subtitle->setProperty("role", QStringLiteral("muted"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        // The stretch gives the texts all the width left over, which keeps the delete button at
        // the right edge.
        row->addLayout(texts, 1);
        QToolButton* del = makeIconButton(QStringLiteral("delete_outline"), QStringLiteral("Delete"), 20, this);
        del->setObjectName(QStringLiteral("DeleteCommand"));
        QObject::connect(del, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
        row->addWidget(del);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must fall inside the row, so pressing and then dragging off it cancels the
        // tap. The callback comes last because it may close the sheet that holds this row.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};
} // namespace

CommandsSheet::CommandsSheet(std::function<void(const FrequentCommand&)> onPaste, QWidget* parent)
    : QWidget(parent),
      m_store(locate<FrequentCommandsStore>()),
      m_onPaste(std::move(onPaste))
{
    setObjectName(QStringLiteral("CommandsSheet"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The content follows the width of the viewport, which lets the help text wrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 16, 20, 20);
    col->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("FREQUENT COMMANDS"), content);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 700; letter-spacing: 1.5px;")
                             .arg(AppColors::accent().name()));
    col->addWidget(title);
    auto* help = new QLabel(QStringLiteral("Tap a command to paste it into the terminal. Commands marked \u21b5 are "
                                           "executed immediately (Enter sent automatically)."),
                            content);
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    help->setProperty("role", QStringLiteral("muted"));
    col->addWidget(help);
    // Created without text or icon; setFormOpen gives it both, depending on whether the form is
    // open.
    m_toggle = new QPushButton(content);
    m_toggle->setObjectName(QStringLiteral("AddCommandToggle"));
    m_toggle->setProperty("variant", QStringLiteral("outlined"));
    connect(m_toggle, &QPushButton::clicked, this, [this] { setFormOpen(!m_formOpen); });
    col->addWidget(m_toggle);

    m_form = new QWidget(content);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    m_label = new QLineEdit(m_form);
    m_label->setObjectName(QStringLiteral("CommandLabelField"));
    m_label->setPlaceholderText(QStringLiteral("Label (optional)"));
    m_command = new QLineEdit(m_form);
    m_command->setObjectName(QStringLiteral("CommandField"));
    m_command->setPlaceholderText(QStringLiteral("df -h /"));
    m_command->setToolTip(QStringLiteral("Command"));
    m_command->setFont(AppTokens::monospaceFont(14));
    // Enter in the command field and the save button take the same path, so both get the same
    // checks and error message.
    connect(m_command, &QLineEdit::returnPressed, this, [this] { startDetached(add()); });
    m_autoEnter = new QCheckBox(QStringLiteral("Press Enter after paste"), m_form);
    m_autoEnter->setObjectName(QStringLiteral("AutoEnterSwitch"));
    m_autoEnter->setIcon(materialIcon(QStringLiteral("keyboard_return"), AppColors::textMuted()));
    auto* save = new GlyphPushButton(QStringLiteral("save"), QStringLiteral("Save command"), QStringLiteral("filled"),
                                     18, &AppColors::bg, m_form);
    save->setObjectName(QStringLiteral("SaveCommand"));
    connect(save, &QPushButton::clicked, this, [this] { startDetached(add()); });
    form->addWidget(m_label);
    form->addWidget(m_command);
    form->addWidget(m_autoEnter);
    form->addWidget(save);
    col->addWidget(m_form);

    m_list = new QVBoxLayout();
    m_list->setSpacing(8);
    // The list layout has to be attached to the content before showList runs, because showList
    // finds the parent for its new widgets through it.
    col->addLayout(m_list);
    // Takes up spare height below the list, so a short list stays at the top.
    col->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Runs only now because it uses the form, the toggle and the command field, which must exist
    // by then.
    setFormOpen(false);
    setMinimumHeight(360);
}

// Only changes what is visible. Text typed before a cancel stays in the fields and is there when
// the form opens again; add clears it after a successful save.
void CommandsSheet::setFormOpen(bool open)
{
    m_formOpen = open;
    m_form->setVisible(open);
    m_toggle->setText(open ? QStringLiteral("Cancel") : QStringLiteral("Add command"));
    m_toggle->setIcon(materialIcon(open ? QStringLiteral("close") : QStringLiteral("add"), AppColors::text()));
    // Focus goes to the command rather than the label above it, since the label may be left empty.
    if (open)
        m_command->setFocus(Qt::OtherFocusReason);
}

void CommandsSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag limits the automatic load to the first.
    if (m_started)
        return;
    m_started = true;
    startDetached(reload());
}

// Shows the spinner, waits for the store, then swaps in the result. The old commands stay in the
// member during the wait but are not drawn.
QCoro::Task<> CommandsSheet::reload()
{
    QPointer<CommandsSheet> self(this);
    auto store = m_store;
    m_loading = true;
    showList();
    QList<FrequentCommand> loaded;
    try {
        loaded = co_await store->load();
    } catch (const std::exception&) {
        // An unreachable preferences store shows as an empty list.
    }
    // The sheet may have been destroyed during the wait, so no member may be used before this
    // check.
    if (!self)
        co_return;
    // Has to be cleared before showList, which would otherwise draw the spinner again.
    m_loading = false;
    m_commands = loaded;
    showList();
}

void CommandsSheet::showList()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* host = m_list->parentWidget();
    // Tested before the empty case, so a first load shows the spinner and not the text saying that
    // nothing is saved.
    if (m_loading) {
        m_list->addWidget(new ProgressSpinner(28, host), 0, Qt::AlignHCenter);
        return;
    }
    if (m_commands.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No saved commands yet. Add your most-used commands (e.g. `ncdu`, "
                                                "`htop`, `git status`) and they get a one-tap paste button here."),
                                 host);
        empty->setObjectName(QStringLiteral("NoCommands"));
        empty->setTextFormat(Qt::PlainText);
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("role", QStringLiteral("muted"));
        m_list->addWidget(empty);
        return;
    }
    for (const FrequentCommand& c : m_commands) {
        QPointer<CommandsSheet> self(this);
        // Both callbacks hold copies, of the command and of its id, because the loop variable
        // refers into a list that a reload replaces.
        auto* row = new CommandRow(
            c,
            [self, c] {
                if (!self)
                    return;
                // The paste goes first and the sheet closes after it. Without a navigator the
                // paste still happens and the sheet stays open.
                if (self->m_onPaste)
                    self->m_onPaste(c);
                if (Navigator* nav = Navigator::of(self))
                    nav->closeModal(self);
            },
            [self, id = c.id] {
                if (self)
                    startDetached(self->remove(id));
            },
            host);
        m_list->addWidget(row);
    }
}

// Saves what the form holds as a new entry. A command that is empty after trimming ends it quietly
// with the form left open.
QCoro::Task<> CommandsSheet::add()
{
    const QString label = m_label->text().trimmed();
    const QString command = m_command->text().trimmed();
    if (command.isEmpty())
        co_return;
    FrequentCommand entry;
    // The id is the current time in microseconds as decimal text; remove later finds the entry by
    // it.
    entry.id = QString::number(Clock::system()->nowMicros());
    // With no label the command serves as its own title: "df -h /" then shows on both lines of the
    // row.
    entry.label = label.isEmpty() ? command : label;
    entry.command = command;
    entry.autoEnter = m_autoEnter->isChecked();
    // The fields have all been copied into the entry by now, so the wait below depends on no
    // widget.
    QPointer<CommandsSheet> self(this);
    auto store = m_store;
    try {
        co_await store->upsert(entry);
    } catch (const std::exception& e) {
        // Not saved: say so, and keep the form as typed.
        if (self)
            if (Navigator* nav = Navigator::of(self))
                nav->showSnackBar(
                    {QStringLiteral("Could not save the command: ") + errorText(e), AppColors::danger(), {}, {}, 6000});
        co_return;
    }
    if (!self)
        co_return;
    // Reached only once the store has taken the entry, so clearing the form cannot lose typed
    // text.
    m_label->clear();
    m_command->clear();
    m_autoEnter->setChecked(false);
    setFormOpen(false);
    // The list is read back from the store rather than appended to here, so it shows what was
    // really saved, in the store's order.
    co_await reload();
}

// The id is taken by value, so the coroutine has its own copy that outlasts the caller's during
// the wait.
QCoro::Task<> CommandsSheet::remove(QString id)
{
    QPointer<CommandsSheet> self(this);
    auto store = m_store;
    // Gone from the list at once; the store follows.
    m_commands.removeIf([&id](const FrequentCommand& c) { return c.id == id; });
    showList();
    try {
        co_await store->remove(id);
    } catch (const std::exception& e) {
        if (self)
            if (Navigator* nav = Navigator::of(self))
                nav->showSnackBar({QStringLiteral("Could not delete the command: ") + errorText(e),
                                   AppColors::danger(),
                                   {},
                                   {},
                                   6000});
        co_return;
    }
    // After a successful delete the list is read again, which brings the early removal above in
    // line with the store.
    if (self)
        co_await reload();
}

} // namespace tarvik

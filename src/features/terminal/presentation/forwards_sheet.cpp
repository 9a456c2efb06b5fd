/*
 * Shows a session's port forwards and passes the user's wishes to the service, which owns their
 * real state. A signal from the service and a one-second timer both end in refresh(), which
 * rewrites the texts in place or calls rebuild() when forwards or their states changed. The row
 * buttons just call the service and leave the display to the next refresh. add() is a coroutine,
 * because a rule that listens beyond loopback waits for a dialog, and after that wait the sheet
 * and the service must be checked again before use.
 */
#include "features/terminal/presentation/forwards_sheet.h"

#include "core/async/fire_and_forget.h"
#include "core/presentation/common_widgets.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/util/control_characters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvik {

QString ForwardsSheet::bytesText(qint64 bytes)
{
    // Small counts leave here, so the loop below runs at least once and unit is no longer -1 when
    // it picks a name.
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // For 1536 bytes one pass gives 1.5 and unit 0, shown as "1.5 KB"; 20480 gives "20 KB". The
    // limit on unit keeps the index inside the array, so beyond terabytes the number just grows,
    // as in "5000 TB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // The unit is chosen before rounding: 1048575 bytes stay below 1024 KB in the loop, yet are
    // printed as "1024 KB".
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

QString ForwardsSheet::statusText(const ForwardStatus& status)
{
    using State = ForwardStatus::State;
    QString state;
    switch (status.state) {
    case State::starting:
        state = QStringLiteral("Starting…");
        break;
    case State::listening:
        // A remote rule opens its port on the server, the other kinds open it here, so the text
        // has to say whose port it is. The number is the port actually bound, taken from the
        // status and not from the rule.
        state = status.rule.kind == PortForward::Kind::remote
            ? QStringLiteral("Listening on the server's port %1").arg(status.boundPort)
            : QStringLiteral("Listening on port %1").arg(status.boundPort);
        break;
    case State::failed:
        state = QStringLiteral("Failed: %1").arg(singleLineText(status.error));
        break;
    case State::stopped:
        state = status.error.isEmpty() ? QStringLiteral("Stopped")
                                       : QStringLiteral("Stopped (%1)").arg(singleLineText(status.error));
        break;
    }
    // A forward that is not listening and never had a connection has no traffic to report, so its
    // state is enough. A listening one shows its counters even at zero, and a stopped or failed
    // one that did carry connections keeps showing its totals.
    if (status.connections == 0 && status.state != State::listening)
        return state;
    QString line = QStringLiteral("%1 · %2 open, %3 in all · ↑ %4 ↓ %5")
                       .arg(state)
                       .arg(status.openConnections)
                       .arg(status.connections)
                       .arg(bytesText(status.bytesOut), bytesText(status.bytesIn));
    if (!status.lastRefusal.isEmpty())
        line += QStringLiteral(" · last refused: %1").arg(singleLineText(status.lastRefusal));
    return line;
}

ForwardsSheet::ForwardsSheet(RemotePtyService* service, QString host, QWidget* parent)
    : QWidget(parent),
      m_service(service),
      m_host(std::move(host))
{
    setObjectName(QStringLiteral("ForwardsSheet"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 16, 20, 20);
    col->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("PORT FORWARDS"), content);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 700; letter-spacing: 1.5px;")
                             .arg(AppColors::accent().name()));
    col->addWidget(title);

    // This layout holds nothing but rows, in the order of the service's list, and refresh() relies
    // on that to match row i with forward i. The text for the empty list therefore sits beside it
    // in the outer column.
    m_list = new QVBoxLayout();
    m_list->setSpacing(8);
    col->addLayout(m_list);
    m_empty = new QLabel(QStringLiteral("No forwards. Add one below, or to the host to have it start with every "
                                        "session."),
                         content);
    m_empty->setObjectName(QStringLiteral("NoForwards"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_empty->setProperty("role", QStringLiteral("muted"));
    col->addWidget(m_empty);

    auto* addRow = new QHBoxLayout();
    addRow->setSpacing(8);
    m_input = new QLineEdit(content);
    m_input->setObjectName(QStringLiteral("ForwardRuleInput"));
    m_input->setPlaceholderText(QStringLiteral("L 8080:localhost:80"));
    m_input->setAccessibleName(QStringLiteral("New forward"));
    m_input->setFont(AppTokens::monospaceFont(14));
    m_input->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    addRow->addWidget(m_input, 1);
    auto* addButton = new QPushButton(QStringLiteral("Add"), content);
    addButton->setObjectName(QStringLiteral("AddForwardButton"));
    addButton->setProperty("variant", QStringLiteral("outlined"));
    addRow->addWidget(addButton);
    col->addLayout(addRow);
    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("ForwardRuleError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setProperty("role", QStringLiteral("inputError"));
    m_error->hide();
    col->addWidget(m_error);
    auto* help = new QLabel(QStringLiteral("L listens here and connects from the server, R listens on the server and "
                                           "connects from here, D is a SOCKS proxy through the server. Added here, a "
                                           "forward lasts for this session."),
                            content);
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    help->setProperty("role", QStringLiteral("muted"));
    col->addWidget(help);
    col->addStretch(1);
    // The content has no parent until now; the scroll area takes ownership here. Its layout has to
    // be set before this call, or Qt would not show the content.
    scroll->setWidget(content);
    outer->addWidget(scroll);

    connect(addButton, &QPushButton::clicked, this, [this] { startDetached(add()); });
    connect(m_input, &QLineEdit::returnPressed, this, [this] { startDetached(add()); });
    // textEdited fires for the user's typing and not for changes made by code, so an error goes
    // away at the next keystroke.
    connect(m_input, &QLineEdit::textEdited, this, [this] { m_error->hide(); });
    if (m_service)
        connect(m_service, &RemotePtyService::forwardsChanged, this, &ForwardsSheet::refresh);
    // Bytes move without a signal each time: read while shown.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(1000);
    connect(m_refresh, &QTimer::timeout, this, &ForwardsSheet::refresh);
    m_refresh->start();
    // Fills the rows without waiting for the first tick. With no forwards the new shape equals the
    // initial empty m_shape, so rebuild() is not called and the empty text stays visible as
    // created.
    refresh();
    setFocusProxy(m_input);
}

void ForwardsSheet::refresh()
{
    // m_service is a QPointer and turns null when the service is destroyed; the list then counts
    // as empty and the rows disappear at the next tick.
    const QList<ForwardStatus> forwards = m_service ? m_service->forwards() : QList<ForwardStatus>();
    QList<QPair<int, int>> shape;
    for (const ForwardStatus& status : forwards)
        shape.append({status.id, static_cast<int>(status.state)});
    // The state is part of the shape because the button's label, its action and the text's colour
    // role are fixed when a row is built. Going from starting to listening under the same id thus
    // rebuilds, while a change in byte counts alone falls through to the loop below.
    if (shape != m_shape) {
        rebuild(forwards);
        m_shape = shape;
        return;
    }
    for (int i = 0; i < m_list->count() && i < forwards.size(); ++i)
        if (QWidget* row = m_list->itemAt(i)->widget())
            if (auto* state = row->findChild<QLabel*>(QStringLiteral("ForwardState")))
                state->setText(statusText(forwards.at(i)));
}

void ForwardsSheet::rebuild(const QList<ForwardStatus>& forwards)
{
    // Which button of which rule has the focus, to give it back.
    QString focusedName;
    // Zero means no focus to give back. It cannot be confused with a forward, since addForward()
    // returns 0 when it added none.
    int focusedId = 0;
    // The property is set on the row buttons alone, so focus in the input is left as it is.
    if (QWidget* focused = focusWidget(); focused && focused->property("forwardId").isValid()) {
        focusedName = focused->objectName();
        focusedId = focused->property("forwardId").toInt();
    }
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_empty->setVisible(forwards.isEmpty());
    for (const ForwardStatus& status : forwards) {
        auto* row = new QFrame();
        row->setObjectName(QStringLiteral("ForwardRow"));
        row->setStyleSheet(QStringLiteral("#ForwardRow { background: %1; border: 1px solid %2; border-radius: 10px; }")
                               .arg(AppColors::surface().name(), AppColors::border().name()));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 8, 8);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* rule = new QLabel(singleLineText(formatPortForward(status.rule)), row);
        rule->setObjectName(QStringLiteral("ForwardRule"));
        rule->setTextFormat(Qt::PlainText);
        rule->setFont(AppTokens::monospaceFont(13));
        rule->setToolTip(singleLineText(status.rule.describe()));
        auto* state = new QLabel(statusText(status), row);
        state->setObjectName(QStringLiteral("ForwardState"));
        state->setTextFormat(Qt::PlainText);
        state->setWordWrap(true);
        state->setProperty("role", status.state == ForwardStatus::State::failed ? QStringLiteral("inputError")
                                                                                : QStringLiteral("muted"));
        texts->addWidget(rule);
        texts->addWidget(state);
        layout->addLayout(texts, 1);
        // A forward still starting counts as running, so it can be stopped before it listens.
        const bool running = status.state == ForwardStatus::State::listening
            || status.state == ForwardStatus::State::starting;
        auto* toggle = new QPushButton(running ? QStringLiteral("Stop") : QStringLiteral("Start"), row);
        toggle->setObjectName(QStringLiteral("ForwardToggle"));
        toggle->setProperty("variant", QStringLiteral("text"));
        toggle->setAccessibleName(QStringLiteral("%1 %2").arg(toggle->text(), formatPortForward(status.rule)));
        const int id = status.id;
        // The id and running are copied because status refers to a list that is gone by the time
        // of the click. The copy of running agrees with the label, since a state change that
        // refresh() sees builds a new row.
        connect(toggle, &QPushButton::clicked, this, [this, id, running] {
            if (!m_service)
                return;
            if (running)
                m_service->stopForward(id);
            else
                m_service->startForward(id);
        });
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        remove->setObjectName(QStringLiteral("ForwardRemove"));
        remove->setProperty("variant", QStringLiteral("text"));
        remove->setAccessibleName(QStringLiteral("Remove %1").arg(formatPortForward(status.rule)));
        connect(remove, &QPushButton::clicked, this, [this, id] {
            if (m_service)
                m_service->removeForward(id);
        });
        layout->addWidget(toggle);
        layout->addWidget(remove);
        m_list->addWidget(row);
        // Id and object name together identify a button across rebuilds. If "Stop" of forward 3
        // had the focus, the new row's toggle, now "Start", has the same name and id and gets it
        // back. Setting focusedId to 0 then records that the focus found its place.
        for (QPushButton* button : {toggle, remove}) {
            button->setProperty("forwardId", id);
            if (id == focusedId && button->objectName() == focusedName) {
                button->setFocus(Qt::OtherFocusReason);
                focusedId = 0;
            }
        }
    }
    // Its row gone, the focus goes to the input rather than nowhere.
    if (focusedId != 0)
        m_input->setFocus(Qt::OtherFocusReason);
}

QStringList ForwardsSheet::rowTexts() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i) {
        QWidget* row = m_list->itemAt(i)->widget();
        if (!row)
            continue;
        auto* rule = row->findChild<QLabel*>(QStringLiteral("ForwardRule"));
        auto* state = row->findChild<QLabel*>(QStringLiteral("ForwardState"));
        out << rule->text() + QStringLiteral(" | ") + state->text();
    }
    return out;
}

QString ForwardsSheet::inputError() const
{
    // isHidden() looks at the label's own hidden flag. isVisible() would also be false while the
    // sheet itself is not on screen, and a current error would be lost.
    return m_error->isHidden() ? QString() : m_error->text();
}

QCoro::Task<> ForwardsSheet::add()
{
    // The flag is set while the question below is open, so another Return or click does not stack
    // a second dialog.
    if (m_adding)
        co_return;
    if (!m_service) {
        m_error->setText(QStringLiteral("Not connected: forwards run on an open session."));
        m_error->show();
        co_return;
    }
    QString why;
    const std::optional<PortForward> rule = parsePortForward(m_input->text(), &why);
    if (!rule) {
        // This needs parsePortForward() to give a reason with every rejection: an empty string has
        // no first character to change.
        why[0] = why[0].toUpper();
        m_error->setText(why);
        m_error->show();
        co_return;
    }
    // The sheet can be destroyed while the coroutine waits for the answer. This pointer lives in
    // the coroutine and shows whether members may still be touched.
    QPointer<ForwardsSheet> self(this);
    if (rule->bindsBeyondLoopback()) {
        Navigator* nav = Navigator::of(this);
        // Without a navigator the question cannot be asked, so the rule is not added.
        if (!nav)
            co_return;
        m_adding = true;
        DialogSpec spec;
        spec.title = QStringLiteral("Listen beyond this computer?");
        spec.text = wideListenerWarning({formatPortForward(*rule)}, m_host);
        spec.buttons = {
            {QStringLiteral("Cancel"), false, DialogButton::Style::text},
            {QStringLiteral("Allow"), true, DialogButton::Style::danger},
        };
        // The rule parsed before the wait is the one added afterwards, so the answer applies to
        // what the dialog showed even if the input has changed since.
        const QVariant answer = co_await showStandardDialog(nav, std::move(spec));
        if (!self)
            co_return;
        // Cleared before the answer is looked at, so that a refusal also leaves the sheet ready
        // for the next attempt.
        m_adding = false;
        m_input->setFocus(Qt::OtherFocusReason);
        if (!answer.toBool())
            co_return;
    }
    // The service may have gone while the dialog was open, so the check at the top no longer
    // holds.
    if (!m_service)
        co_return;
    // Added here it starts now, whatever the rule says.
    PortForward started = *rule;
    started.startWithSession = true;
    // A result of 0 means nothing was added; the input keeps its text, so the rule need not be
    // typed again.
    if (m_service->addForward(started, true) == 0) {
        m_error->setText(QStringLiteral("The session has ended: reconnect to add forwards."));
        m_error->show();
        co_return;
    }
    // Clearing from code does not fire textEdited, so the error has to be hidden separately.
    m_input->clear();
    m_error->hide();
}

} // namespace tarvik

/*
 * Searches the emulator's buffer for the typed query and shows the result in the terminal view.
 * Edits, the two switches, opening the bar and new output all lead to research, which replaces the
 * match list, chooses the current match and calls show to update the status text and the view.
 * step moves the current index through the existing list without searching. Emulator and view are
 * guarded pointers, so each is checked before use.
 */
#include "features/terminal/presentation/terminal_search_bar.h"

#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

namespace tarvik {

TerminalSearchBar::TerminalSearchBar(TerminalEmulator* emulator, TerminalView* view, QWidget* parent)
    : QWidget(parent),
      m_emulator(emulator),
      m_view(view)
{
    setObjectName(QStringLiteral("TerminalSearchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("TerminalSearchField"));
    m_field->setPlaceholderText(QStringLiteral("Search the scrollback"));
    m_field->setAccessibleName(QStringLiteral("Search the scrollback"));
    m_field->setClearButtonEnabled(true);
    // Lets eventFilter see Enter and Escape before the line edit handles them.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    auto toggle = [this, row](const QString& text, const QString& name, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setCheckable(true);
        // A switch changes the query, so the search starts afresh instead of keeping its place.
        connect(b, &QToolButton::toggled, this, [this] { research(false); });
        row->addWidget(b);
        return b;
    };
    m_regex = toggle(QStringLiteral(".*"), QStringLiteral("SearchRegex"), QStringLiteral("Regular expression"));
    m_case = toggle(QStringLiteral("Aa"), QStringLiteral("SearchCase"), QStringLiteral("Match case"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("SearchCount"));
    // The status can carry an error message for a typed expression, which must not be interpreted
    // as rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setProperty("role", QStringLiteral("muted"));
    row->addWidget(m_status);
    QToolButton* up = makeIconButton(QStringLiteral("keyboard_arrow_up"), QStringLiteral("Previous match (Enter)"), 18, this);
    up->setObjectName(QStringLiteral("SearchUp"));
    connect(up, &QToolButton::clicked, this, [this] { step(-1); });
    row->addWidget(up);
    QToolButton* down =
        makeIconButton(QStringLiteral("keyboard_arrow_down"), QStringLiteral("Next match (Shift+Enter)"), 18, this);
    down->setObjectName(QStringLiteral("SearchDown"));
    connect(down, &QToolButton::clicked, this, [this] { step(1); });
    row->addWidget(down);
    QToolButton* shut = makeIconButton(QStringLiteral("close"), QStringLiteral("Close search (Escape)"), 18, this);
    shut->setObjectName(QStringLiteral("SearchClose"));
    connect(shut, &QToolButton::clicked, this, &TerminalSearchBar::close);
    row->addWidget(shut);
    setStyleSheet(QStringLiteral("#TerminalSearchBar { background: %1; border-bottom: 1px solid %2; }")
                      .arg(AppColors::surface().name(), AppColors::border().name()));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);

    connect(m_field, &QLineEdit::textChanged, this, [this] { research(false); });
    // Gathers bursts of output into one search per 150 ms.
    m_again = new QTimer(this);
    m_again->setSingleShot(true);
    m_again->setInterval(150);
    connect(m_again, &QTimer::timeout, this, [this] { research(true); });
    if (m_emulator)
        connect(m_emulator, &TerminalEmulator::changed, this, [this] {
            // A running timer is left alone. Restarting it on every change would put the search
            // off for as long as output keeps coming.
            if (isVisible() && !m_field->text().isEmpty() && !m_again->isActive())
                m_again->start();
        });
    hide();
}

void TerminalSearchBar::open()
{
    // Qualified because show(bool) in this class hides the base class's show().
    QWidget::show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    // The previous query stays in the field, selected, so typing replaces it while Enter reuses
    // it.
    m_field->selectAll();
    research(false);
}

void TerminalSearchBar::close()
{
    hide();
    // A search still waiting on the timer would put the highlights back after they are cleared
    // below.
    m_again->stop();
    m_result = {};
    m_current = -1;
    if (m_view) {
        m_view->setSearchMatches({}, -1);
        m_view->setFocus(Qt::OtherFocusReason);
    }
}

void TerminalSearchBar::step(int direction)
{
    if (m_result.matches.isEmpty())
        return;
    const int n = matchCount();
    // Adding n before the remainder wraps both ways: with 5 matches, going up from 0 gives (0 - 1
    // + 5) % 5 = 4, and going down from 4 gives 0.
    m_current = ((m_current < 0 ? n : m_current) + direction + n) % n;
    show(true);
}

QString TerminalSearchBar::statusText() const
{
    return m_status->text();
}

// Replaces the results and picks the current match: near the old one when keepPlace is set,
// otherwise the last in the list.
void TerminalSearchBar::research(bool keepPlace)
{
    if (!m_emulator)
        return;
    // Where the current match was, in lines of the buffer as it is now.
    std::optional<TerminalMatch> place;
    // Copied out now, because the list it comes from is replaced below.
    if (keepPlace && m_current >= 0 && m_current < matchCount())
        place = m_result.matches.at(m_current);
    const int pushed = m_emulator->scrolledSince(m_cursor);
    const int scrollback = m_emulator->scrollbackSize();
    // Lines pushed into the scrollback without making it longer must have pushed old ones out at
    // the front. With 10 pushed while it grew from 995 to 1000, 5 were dropped.
    const int dropped = std::max(0, pushed - (scrollback - m_scrollbackThen));
    // Updated on every search, with or without a place to keep, so that the next difference starts
    // from here.
    m_scrollbackThen = scrollback;
    TerminalSearchQuery query{m_field->text(), m_regex->isChecked(), m_case->isChecked()};
    m_result = searchTerminal(*m_emulator, query);
    m_current = -1;
    if (place) {
        const int line = place->startLine - dropped;
        for (int i = 0; i < matchCount(); ++i) {
            const TerminalMatch& m = m_result.matches.at(i);
            // Takes the first match at or after the old position, relying on their order. If the
            // old match is gone, this is the next one below it.
            if (m.startLine > line || (m.startLine == line && m.startCol >= place->startCol)) {
                m_current = i;
                break;
            }
        }
    }
    // A new search starts at the newest match, nearest the prompt.
    if (m_current < 0 && !m_result.matches.isEmpty())
        m_current = matchCount() - 1;
    // A repeat caused by output does not scroll the view, so the user can read elsewhere
    // meanwhile.
    show(!keepPlace);
}

void TerminalSearchBar::show(bool reveal)
{
    // The order of the tests decides the message: an error comes before an empty field, and that
    // before an empty list. A "+" after the total, as in "3 of 500+", marks a search that was cut
    // short.
    QString status;
    if (!m_result.error.isEmpty())
        status = QStringLiteral("Not a valid expression: ") + m_result.error;
    else if (m_field->text().isEmpty())
        status = QString();
    else if (m_result.matches.isEmpty())
        status = m_result.cutShort ? QStringLiteral("No matches (search stopped)") : QStringLiteral("No matches");
    else
        status = QStringLiteral("%1 of %2%3").arg(m_current + 1).arg(matchCount()).arg(m_result.cutShort ? QStringLiteral("+") : QString());
    m_status->setText(status);
    // The empty style sheet takes the error border off again once the expression is valid.
    m_field->setStyleSheet(m_result.error.isEmpty() ? QString()
                                                    : QStringLiteral("border: 1px solid %1;").arg(AppColors::danger().name()));
    if (!m_view)
        return;
    // List and index go together, since the view finds the current match by its position in the
    // list.
    m_view->setSearchMatches(m_result.matches, m_current);
    if (reveal && m_current >= 0)
        m_view->revealLine(m_result.matches.at(m_current).startLine);
}

bool TerminalSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            step(key->modifiers() & Qt::ShiftModifier ? 1 : -1);
            // Returning true keeps the key from the line edit.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarvik

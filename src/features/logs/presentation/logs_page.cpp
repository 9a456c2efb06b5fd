/*
 * Shows the stored log as a filterable list of cards, newest first, with the last crash or a "no
 * crashes" banner above it. Changes of the store, the filter or the open details all end in
 * LogsPage::rebuild(), which reads the store afresh and hands the kept entries and open ids to
 * LogEntryColumn. The column computes a position for each entry but creates cards just around the
 * visible part, through a factory the page supplies. A card does not decide its own state: a click
 * reports to the page, which changes its set of open ids and rebuilds. Closed heights are computed
 * without a card, so measuring, placing and painting must use the same distances.
 */
#include "features/logs/presentation/logs_page.h"

#include "core/async/fire_and_forget.h"
#include "core/di/service_locator.h"
#include "core/platform/clipboard_service.h"
#include "core/presentation/dialogs.h"
#include "core/presentation/navigator.h"
#include "core/presentation/title_bar.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/theme/material_icons.h"
#include "features/logs/data/log_store.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvik {

// ------------------------------------------------------------ pure helpers

bool logFilterKeeps(LogFilter filter, const LogEntry& e)
{
    // The tag filters compare the start of the tag without regard to case: "ssh-tunnel" passes the
    // SSH filter, "my-ssh" does not.
    switch (filter) {
    case LogFilter::all: return true;
    case LogFilter::errorsAndCrashes: return e.level == LogLevel::error || e.level == LogLevel::crash;
    case LogFilter::crashes: return e.level == LogLevel::crash;
    case LogFilter::ai: return e.tag.toUpper().startsWith(QLatin1String("AI"));
    case LogFilter::ssh: return e.tag.toUpper().startsWith(QLatin1String("SSH"));
    }
    return true;
}

QString logFilterLabel(LogFilter filter, int count)
{
    // Indexed by the numeric value of the filter, so the order here must follow the enum. The
    // label for the second name with a count of 3 is "Errors (3)".
    static const char* names[] = {"All", "Errors", "Crashes", "AI", "SSH"};
    return QStringLiteral("%1 (%2)").arg(QLatin1String(names[static_cast<int>(filter)])).arg(count);
}

std::array<int, 5> logFilterCounts(const QList<LogEntry>& entries)
{
    // An entry counts under each filter that keeps it, so the numbers may add up to more than the
    // list: a crash tagged "CRASH" raises All, Errors and Crashes.
    std::array<int, 5> counts{};
    for (const auto& e : entries) {
        for (int f = 0; f < 5; ++f) {
            if (logFilterKeeps(static_cast<LogFilter>(f), e))
                ++counts[static_cast<size_t>(f)];
        }
    }
    return counts;
}

QString logEntryCopyText(const LogEntry& e)
{
    // All five texts go into one arg() call, so a "%2" inside a message is not taken for a marker.
    // An entry without details ends in the newline.
    return QStringLiteral("[%1] [%2] [%3] %4\n%5")
        .arg(e.isoTimestamp(), logLevelLabel(e.level), e.tag, e.message, e.details.value_or(QString()));
}

QString crashTimeText(const LogEntry& crash)
{
    // Qt takes milliseconds, so the rest is cut off: 1500999 microseconds become 1500 ms.
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(crash.timestampMicros / 1000, Qt::LocalTime);
    return QString::number(dt.date().year()) + dt.toString(QStringLiteral("-MM-dd HH:mm:ss"));
}

QString crashReportText(const LogEntry& crash)
{
    QString when = crash.isoTimestamp();
    // Position 10 is the separator between the ten-character date and the time, so the text must
    // be at least 11 characters long.
    when[10] = QLatin1Char(' ');
    return QStringLiteral("CRASH at %1\nTag: %2\nMessage: %3\nDetails:\n%4")
        .arg(when, crash.tag, crash.message, crash.details.value_or(QString()));
}

namespace {
QColor levelColor(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return AppColors::textMuted();
    case LogLevel::warning: return AppColors::warning();
    case LogLevel::error:
    case LogLevel::crash: return AppColors::danger();
    }
    return AppColors::textMuted();
}

QColor levelFill(LogLevel level)
{
    // Errors and crashes share a colour and differ in strength: alpha 0x1A is about 10 percent,
    // 0x33 is 20.
    switch (level) {
    case LogLevel::info: return Qt::transparent;
    case LogLevel::warning: return withAlpha(AppColors::warning(), 0x1A);
    case LogLevel::error: return withAlpha(AppColors::danger(), 0x1A);
    case LogLevel::crash: return withAlpha(AppColors::danger(), 0x33);
    }
    return Qt::transparent;
}

// Draws a pill (radius 6, inset 6×2) and returns its width.
int drawPill(QPainter& p, int x, int y, const QString& text, const QFont& font, const QColor& fg, const QColor& fill,
             const QColor& outline)
{
    // The width is the text plus 6 on each side plus 1 on each side for the outline: a text 30
    // wide makes a pill of 44. The caller adds the returned width to x to place the next pill.
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text) + 12 + 2;
    const int h = fm.height() + 4 + 2;
    // Half a pixel inwards, so that a pen 1 wide covers whole pixels and the outline stays sharp.
    const QRectF r(x + 0.5, y + 0.5, w - 1, h - 1);
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, fill);
    if (outline.alpha() > 0) {
        p.setPen(QPen(outline, 1));
        p.drawPath(path);
    }
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QRect(x, y, w, h), Qt::AlignCenter, text);
    return w;
}

// Used for measuring and for painting. A different font in one of them would cut messages off or
// leave gaps, since semi-bold text is wider and wraps sooner.
QFont messageFont(LogLevel level)
{
    const bool strong = level == LogLevel::error || level == LogLevel::crash;
    return AppTokens::font(13, strong ? 600 : 400);
}

// Card padding and height of the pill row. The sums built on them in closedHeight(),
// heightForWidth(), placeChildren() and paintEvent() must change together.
constexpr int kPad = 12;
constexpr int kRow = 22;

// Selectable monospace text for stack traces and details (size 11).
QLabel* makeDetailsLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(AppTokens::monospaceFont(11));
    label->setWordWrap(true);
    // Without this, QLabel guesses the format, and a trace with angle brackets could be shown as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

QPushButton* glyphPushButton(const QString& glyph, const QString& text, const QColor& glyphColor, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setIcon(materialIcon(glyph, glyphColor));
    b->setIconSize(QSize(14, 14));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

// --------------------------------------------------------------- FilterChip

FilterChip::FilterChip(LogFilter filter, QWidget* parent) : QAbstractButton(parent), m_filter(filter)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Gives the chip a text and an accessible name before the first real count arrives.
    setCount(0);
}

void FilterChip::setCount(int count)
{
    setText(logFilterLabel(m_filter, count));
    setAccessibleName(text());
    // The width depends on the text, so a longer count needs a new layout as well as a repaint.
    updateGeometry();
    update();
}

void FilterChip::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

QSize FilterChip::sizeHint() const
{
    // Measured in the bold font of the selected state even while the chip is not selected, so
    // selecting it does not change its width. A text 60 wide gives 60 + 28 = 88.
    const QFontMetrics fm(AppTokens::font(11, 700));
    return {fm.horizontalAdvance(text()) + 28, 30};
}

void FilterChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, AppColors::bgAlt());
    if (m_selected)
        p.fillPath(path, AppColors::accentDim());
    // Selection wins over keyboard focus: a selected chip keeps the accent outline when focused.
    p.setPen(
        QPen(m_selected ? AppColors::accent() : (hasFocus() ? AppColors::borderStrong() : AppColors::border()), 1));
    p.drawPath(path);
    p.setFont(AppTokens::font(11, m_selected ? 700 : 500));
    p.setPen(m_selected ? AppColors::accent() : AppColors::textMuted());
    p.drawText(rect(), Qt::AlignCenter, text());
}

FilterChips::FilterChips(LogFilter selected, std::array<int, 5> counts, std::function<void(LogFilter)> onSelected,
                         QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("ScrollContent"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (int f = 0; f < 5; ++f) {
        auto* chip = new FilterChip(static_cast<LogFilter>(f), row);
        // `f` is captured by value, so each chip reports its own filter and not the final value of
        // the loop variable. The chip does not mark itself selected; that comes back through
        // update().
        connect(chip, &QAbstractButton::clicked, this, [onSelected, f] { onSelected(static_cast<LogFilter>(f)); });
        layout->addWidget(chip);
        m_chips[static_cast<size_t>(f)] = chip;
    }
    layout->addStretch(1);
    scroll->setWidget(row);
    scroll->setFixedHeight(32);
    outer->addWidget(scroll);
    update(selected, counts);
}

// Applies selection and counts to the existing chips instead of building new ones. The array
// position is the filter's numeric value, the same mapping the constructor used. The name hides
// QWidget::update(), so a plain repaint of this widget needs the qualified name.
void FilterChips::update(LogFilter selected, std::array<int, 5> counts)
{
    for (size_t f = 0; f < 5; ++f) {
        m_chips[f]->setCount(counts[f]);
        m_chips[f]->setSelected(static_cast<size_t>(selected) == f);
    }
}

// ------------------------------------------------------------- LogEntryCard

LogEntryCard::LogEntryCard(LogEntry entry, bool expanded, std::function<void()> onToggle, std::function<void()> onCopy,
                           QWidget* parent)
    : QWidget(parent),
      m_entry(std::move(entry)),
      m_expanded(false),
      m_onToggle(std::move(onToggle))
{
    setObjectName(QStringLiteral("LogEntryCard"));
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth(), since the message wraps and a narrow card is taller.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    // Must exist before setExpanded() at the end, which places it through placeChildren().
    m_copy = makeIconButton(QStringLiteral("content_copy"), QStringLiteral("Copy entry"), 14, this);
    m_copy->setFixedSize(24, 24);
    connect(m_copy, &QToolButton::clicked, this, [onCopy] { onCopy(); });
    if (hasDetails())
        setCursor(Qt::PointingHandCursor);
    setExpanded(expanded);
}

QString LogEntryCard::toggleText() const
{
    return m_expanded ? QStringLiteral("Hide details") : QStringLiteral("Show details");
}

void LogEntryCard::setExpanded(bool expanded)
{
    // An entry without details stays closed whatever the caller asks, so the dereference of its
    // details below is valid.
    expanded = expanded && hasDetails();
    if (expanded == m_expanded && (m_details != nullptr) == expanded)
        return;
    m_expanded = expanded;
    if (expanded && !m_details) {
        // Created only when opened: hundreds of closed cards stay one widget each.
        m_details = makeDetailsLabel(*m_entry.details, QStringLiteral("LogDetails"), this);
    }
    // Once created, the label is kept and just hidden on closing, so opening the card again needs
    // no new widget.
    if (m_details)
        m_details->setVisible(expanded);
    updateGeometry();
    placeChildren();
    update();
}

namespace {
// The wrapped message's height at a card width. Most messages are one short
// line: their height is one line's, known without laying the text out.
int measureMessage(const LogEntry& entry, int width)
{
    const QFontMetrics fm(messageFont(entry.level));
    // Card width less the padding on both sides, 456 for 480. The minimum of 40 keeps very narrow
    // widths from giving zero or negative space to wrap in.
    const int w = std::max(40, width - 2 * kPad);
    // An empty message does not count as one line here and is measured by the layout path.
    const bool oneLine = !entry.message.isEmpty() && !entry.message.contains(QLatin1Char('\n')) &&
                         fm.horizontalAdvance(entry.message) <= w;
    return oneLine ? fm.height() : fm.boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap, entry.message).height();
}
} // namespace

int LogEntryCard::messageHeight(int width) const
{
    // Layout asks for every card's height on each pass; measuring wrapped
    // text is the expensive part, so remember it per width.
    if (width != m_cachedWidth) {
        // Width is a sufficient key because the column replaces a card whose entry has changed.
        m_cachedWidth = width;
        m_cachedMessageHeight = measureMessage(m_entry, width);
    }
    return m_cachedMessageHeight;
}

// Height of a closed card without creating one, which lets the column lay out the full list. It
// must equal heightForWidth() of a closed card: with a message 16 high, 12 + 22 + 4 + 16 + 12 =
// 66, and 88 when the details row adds 4 + 18.
int LogEntryCard::closedHeight(const LogEntry& entry, int width)
{
    const bool details = entry.details && !entry.details->isEmpty();
    return kPad + kRow + 4 + measureMessage(entry, width) + (details ? 4 + 18 : 0) + kPad;
}

int LogEntryCard::heightForWidth(int width) const
{
    int h = kPad + kRow + 4 + messageHeight(width);
    if (hasDetails()) {
        h += 4 + 18;
        // An open card adds a gap of 8 and the wrapped height of the details, measured at the same
        // inner width that placeChildren() gives the label.
        if (m_expanded && m_details)
            h += 8 + m_details->heightForWidth(width - 2 * kPad);
    }
    return h + kPad;
}

QSize LogEntryCard::sizeHint() const
{
    // Before the first layout the width may be 0; 480 then stands in so that the height is a
    // usable guess.
    const int w = width() > 0 ? width() : 480;
    return {w, heightForWidth(w)};
}

void LogEntryCard::placeChildren()
{
    // On a card 480 wide the 24 wide button goes to 480 - 12 - 24 + 4 = 448. paintEvent() takes
    // the right edge of the time from this position.
    m_copy->move(width() - kPad - m_copy->width() + 4, kPad - 1);
    if (m_details && m_expanded) {
        // The same sum as in heightForWidth() up to the details. For a message 16 high the label
        // starts at 12 + 22 + 4 + 16 + 4 + 18 + 8 = 84.
        const int top = kPad + kRow + 4 + messageHeight(width()) + 4 + 18 + 8;
        const int w = width() - 2 * kPad;
        m_details->setGeometry(kPad, top, w, m_details->heightForWidth(w));
    }
}

void LogEntryCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void LogEntryCard::enterEvent(QEnterEvent* event)
{
    // Cards without details do not light up, since a click on them does nothing.
    m_hover = hasDetails();
    update();
    QWidget::enterEvent(event);
}

void LogEntryCard::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void LogEntryCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The position is checked because Qt sends the release to the widget that was pressed:
    // dragging off the card before letting go cancels the click.
    if (event->button() == Qt::LeftButton && hasDetails() && rect().contains(event->position().toPoint())) {
        // The card leaves its own state alone. The page updates its set of open ids, and the new
        // state comes back through LogEntryColumn::setEntries() and setExpanded().
        if (m_onToggle)
            m_onToggle();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LogEntryCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(card, m_hover ? AppColors::surface() : AppColors::bgAlt());
    p.setPen(QPen(AppColors::border(), 1));
    p.drawPath(card);

    // Row 1: level pill, tag pill, time of day, copy button.
    const QColor level = levelColor(m_entry.level);
    // Texts and pills are painted rather than made of labels, which keeps a closed card to itself
    // and its copy button. x moves on by the width of the level pill, so the tag pill follows at a
    // gap of 8.
    int x = kPad;
    const int pillY = kPad + 1;
    x += drawPill(p, x, pillY, logLevelLabel(m_entry.level), AppTokens::font(10, 700), level, levelFill(m_entry.level),
                  withAlpha(level, 0x80));
    x += 8;
    drawPill(p, x, pillY, m_entry.tag, AppTokens::font(10, 600), AppColors::accent2(), AppColors::surfaceHover(),
             Qt::transparent);
    const QFont mono = AppTokens::monospaceFont(11);
    p.setFont(mono);
    p.setPen(AppColors::textFaint());
    const QString time = m_entry.timeOfDay();
    // Starts from the copy button, so the two do not overlap. With the button at 448, the time
    // ends at 444 in a box that begins at 324.
    const int timeRight = m_copy->x() - 4;
    p.drawText(QRect(timeRight - 120, kPad, 120, kRow), Qt::AlignRight | Qt::AlignVCenter, time);

    // Message.
    const int msgTop = kPad + kRow + 4;
    // Taken from the same cached measurement as the layout, so the details row painted below lines
    // up with the reserved space.
    const int msgH = messageHeight(width());
    const bool strong = m_entry.level == LogLevel::error || m_entry.level == LogLevel::crash;
    p.setFont(messageFont(m_entry.level));
    p.setPen(strong ? AppColors::text() : AppColors::textMuted());
    p.drawText(QRect(kPad, msgTop, width() - 2 * kPad, msgH), Qt::TextWordWrap, m_entry.message);

    if (hasDetails()) {
        const int rowTop = msgTop + msgH + 4;
        paintMaterialIcon(p, QRectF(kPad, rowTop + 1, 16, 16),
                          m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                          AppColors::accent());
        p.setFont(AppTokens::font(11, 500));
        p.setPen(AppColors::accent());
        p.drawText(QRect(kPad + 20, rowTop, width(), 18), Qt::AlignLeft | Qt::AlignVCenter, toggleText());
    }
}

// ----------------------------------------------------------- LogEntryColumn

namespace {
// Space between two cards; layoutTops() adds it after each entry and takes the last one off again.
constexpr int kCardGap = 8;
}

LogEntryColumn::LogEntryColumn(CardFactory factory, QWidget* parent) : QWidget(parent), m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("LogEntryColumn"));
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void LogEntryColumn::setViewport(QWidget* viewport)
{
    // The filter is taken off the previous viewport first, so its events no longer reach this
    // column.
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    m_viewport = viewport;
    if (m_viewport)
        m_viewport->installEventFilter(this);
}

bool LogEntryColumn::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the viewport handles it. The queued call runs later, from the
    // event loop, when the new size has been dealt with. The event itself is passed on.
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(this, &LogEntryColumn::updateCards, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void LogEntryColumn::setEntries(const QList<LogEntry>& entries, const QSet<QString>& open)
{
    // Cards whose entry is gone or changed go; the rest are kept by id.
    QHash<QString, const LogEntry*> ids;
    // The pointers refer to the elements of the `entries` argument, so this map is of use in this
    // call alone.
    ids.reserve(entries.size());
    for (const LogEntry& e : entries)
        ids.insert(e.id, &e);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        const LogEntry* now = ids.value(it.key());
        // Comparing the full entry, not just its id, replaces a card whose text has changed under
        // the same id. Kept cards save the cost of building them again.
        if (!now || !((*it)->entry() == *now)) {
            delete *it;
            m_heights.remove(it.key());
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // Forgets the heights of entries that are no longer in the list, for instance after a change
    // of filter, so the cache does not grow.
    for (auto it = m_heights.begin(); it != m_heights.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_heights.erase(it);
    m_entries = entries;
    m_open = open;
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        (*it)->setExpanded(m_open.contains(it.key()));
    // layoutTops() compares width and count alone, which may both be unchanged although other
    // entries or open cards are in the list. No real width is -1, so the next call computes the
    // positions anew.
    m_topsWidth = -1;
    updateGeometry();
    updateCards();
}

int LogEntryColumn::entryHeight(int index, int width) const
{
    const LogEntry& e = m_entries[index];
    // Open entries bypass the height cache, which holds closed heights. Asking for the height may
    // create the card, even from a const layout query; cardFor() keeps it hidden until
    // updateCards() places it.
    if (m_open.contains(e.id) && e.details && !e.details->isEmpty()) {
        // An open card's height depends on its details label: ask the card.
        auto* self = const_cast<LogEntryColumn*>(this);
        return self->cardFor(index)->heightForWidth(width);
    }
    // The cache is valid for one width. A resize drops all heights, since messages wrap
    // differently.
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    auto it = m_heights.constFind(e.id);
    if (it != m_heights.constEnd())
        return *it;
    const int h = LogEntryCard::closedHeight(e, width);
    m_heights.insert(e.id, h);
    return h;
}

void LogEntryColumn::layoutTops(int width) const
{
    // Layout and scrolling call this often; with width and count unchanged the positions are
    // reused.
    if (width == m_topsWidth && m_tops.size() == static_cast<size_t>(m_entries.size()))
        return;
    m_tops.resize(static_cast<size_t>(m_entries.size()));
    int y = 0;
    for (int i = 0; i < m_entries.size(); ++i) {
        // Each entry's top is the sum of the heights and gaps before it. Heights 66 and 88 give
        // tops 0 and 74, and a total of 170 less the last gap, 162. The tops rise strictly, which
        // the binary search in updateCards() needs.
        m_tops[static_cast<size_t>(i)] = y;
        y += entryHeight(i, width) + kCardGap;
    }
    m_total = m_entries.isEmpty() ? 0 : y - kCardGap;
    m_topsWidth = width;
}

int LogEntryColumn::heightForWidth(int width) const
{
    layoutTops(width);
    return m_total;
}

QSize LogEntryColumn::sizeHint() const
{
    const int w = width() > 0 ? width() : 480;
    return {w, heightForWidth(w)};
}

LogEntryCard* LogEntryColumn::cardFor(int index)
{
    const LogEntry& e = m_entries[index];
    if (LogEntryCard* card = m_cards.value(e.id))
        return card;
    // The factory gets this column as parent, which ties the card's lifetime to it. The card
    // starts hidden because it has no geometry yet.
    LogEntryCard* card = m_factory(e, m_open.contains(e.id), this);
    card->hide();
    m_cards.insert(e.id, card);
    return card;
}

void LogEntryColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateCards();
}

// Brings the cards in line with the visible part: places those near it, creating them when needed,
// and removes or hides the others. It runs after a scroll, a resize, a viewport event and new
// entries, and calling it again without a change does no harm.
void LogEntryColumn::updateCards()
{
    const int w = width();
    if (w <= 0)
        return;
    layoutTops(w);
    // What the viewport shows, a screen above and below it.
    QRect seen = rect();
    if (m_viewport && m_viewport->height() > 0) {
        // The viewport's rectangle in this column's coordinates. Scrolled 1000 down with a
        // viewport 600 high and the column at the very top, it begins at 1000, and the range to
        // fill begins at 400.
        const QRect view(mapFrom(m_viewport, QPoint(0, 0)), m_viewport->size());
        seen = view.adjusted(0, -view.height(), 0, view.height());
    }
    // Finds the first entry that starts below the upper edge, then steps back to the one before,
    // which may reach into the range. With tops 0, 74 and 170 and an edge at 100, the search gives
    // index 2 and the start is 1. An edge above all entries would give -1, hence the max with 0.
    const auto first =
        std::upper_bound(m_tops.begin(), m_tops.end(), seen.top());
    int index = std::max(0, static_cast<int>(first - m_tops.begin()) - 1);
    QSet<QString> placed;
    for (; index < m_entries.size(); ++index) {
        const int top = m_tops[static_cast<size_t>(index)];
        // Tops rise, so no later entry can be in the range either.
        if (top > seen.bottom())
            break;
        const int h = entryHeight(index, w);
        // The entry stepped back to may end above the edge, when the edge falls into the gap after
        // it.
        if (top + h < seen.top())
            continue;
        LogEntryCard* card = cardFor(index);
        const QRect geometry(0, top, w, h);
        // Skips cards already in place, so scrolling does not send them resize events.
        if (card->geometry() != geometry)
            card->setGeometry(geometry);
        card->show();
        placed.insert(m_entries[index].id);
    }
    // Cards far from the screen go; open ones only hide (their height
    // comes from them).
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (placed.contains(it.key())) {
            ++it;
        } else if (m_open.contains(it.key())) {
            (*it)->hide();
            ++it;
        } else {
            // The height stays in m_heights, so positions remain valid and scrolling back does not
            // measure the message again.
            delete *it;
            it = m_cards.erase(it);
        }
    }
}

QList<LogEntryCard*> LogEntryColumn::shownCards() const
{
    QList<LogEntryCard*> out;
    // Follows the entries rather than m_cards, so the result is in display order. Cards kept
    // hidden for open entries far from the screen are left out.
    for (const LogEntry& e : m_entries)
        if (LogEntryCard* card = m_cards.value(e.id); card && !card->isHidden())
            out << card;
    return out;
}

// ------------------------------------------------------------ LastCrashCard

LastCrashCard::LastCrashCard(LogEntry crash, std::function<void()> onCopy, std::function<void()> onDismiss,
                             QWidget* parent)
    : QWidget(parent),
      m_crash(std::move(crash))
{
    setObjectName(QStringLiteral("LastCrashCard"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(0);

    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    first->addWidget(new MaterialIconWidget(QStringLiteral("warning_amber"), 20, &AppColors::danger, this));
    auto* title = new QLabel(QStringLiteral("LAST APPLICATION CRASH"), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("CrashCardTitle"));
    first->addWidget(title, 1);
    auto* time = new QLabel(crashTimeText(m_crash), this);
    time->setTextFormat(Qt::PlainText);
    time->setObjectName(QStringLiteral("CrashCardTime"));
    first->addWidget(time);
    col->addLayout(first);

    col->addSpacing(8);
    auto* message = new QLabel(m_crash.message, this);
    message->setObjectName(QStringLiteral("CrashCardMessage"));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    col->addWidget(message);

    // Without details there is neither toggle nor trace, and m_toggle and m_trace are not set
    // here.
    if (m_crash.details && !m_crash.details->isEmpty()) {
        col->addSpacing(8);
        m_toggle = glyphPushButton(QStringLiteral("expand_more"), QStringLiteral("View stack trace"),
                                   AppColors::accent(), this);
        m_toggle->setObjectName(QStringLiteral("CrashToggle"));
        m_toggle->setFlat(true);
        m_toggle->setIconSize(QSize(16, 16));
        col->addWidget(m_toggle, 0, Qt::AlignLeft);
        m_trace = makeDetailsLabel(*m_crash.details, QStringLiteral("CrashDetails"), this);
        m_trace->hide();
        col->addSpacing(8);
        col->addWidget(m_trace);
        // m_traceShown belongs to this card, so the trace stays open for as long as the page keeps
        // the same card.
        connect(m_toggle, &QPushButton::clicked, this, [this] {
            m_traceShown = !m_traceShown;
            m_trace->setVisible(m_traceShown);
            m_toggle->setText(m_traceShown ? QStringLiteral("Hide stack trace") : QStringLiteral("View stack trace"));
            m_toggle->setIcon(materialIcon(m_traceShown ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                           AppColors::accent()));
        });
    }

    col->addSpacing(12);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_dismiss = glyphPushButton(QStringLiteral("check"), QStringLiteral("Dismiss"), AppColors::textMuted(), this);
    m_dismiss->setObjectName(QStringLiteral("CrashDismiss"));
    m_copyButton =
        glyphPushButton(QStringLiteral("content_copy"), QStringLiteral("Copy Details"), AppColors::bg(), this);
    m_copyButton->setObjectName(QStringLiteral("CrashCopy"));
    buttons->addWidget(m_dismiss);
    buttons->addWidget(m_copyButton);
    col->addLayout(buttons);
    connect(m_dismiss, &QPushButton::clicked, this, [onDismiss] { onDismiss(); });
    connect(m_copyButton, &QPushButton::clicked, this, [onCopy] { onCopy(); });
}

void LastCrashCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // A faint wash of the danger colour, alpha 0x1F or about 12 percent, with an outline of the
    // same colour at 0x99, 60 percent.
    p.fillPath(path, withAlpha(AppColors::danger(), 0x1F));
    p.setPen(QPen(withAlpha(AppColors::danger(), 0x99), 1));
    p.drawPath(path);
}

NoCrashBanner::NoCrashBanner(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NoCrashBanner"));
    // A QWidget subclass paints a background from the style sheet just when this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(new MaterialIconWidget(QStringLiteral("check_circle_outline"), 16, &AppColors::success, this));
    auto* text = new QLabel(QStringLiteral("No crashes recorded"), this);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("NoCrashText"));
    row->addWidget(text, 1);
}

// ----------------------------------------------------------------- LogsPage

LogsPage::LogsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LogsPage"));
    m_store = locate<LogStore>();

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_titleBar = new TitleBar(QStringLiteral("Logs & Crashes"), this);
    m_copyAll = m_titleBar->addAction(QStringLiteral("copy_all"), QStringLiteral("Copy all logs"));
    m_clear = m_titleBar->addAction(QStringLiteral("delete_outline"), QStringLiteral("Clear logs"));
    col->addWidget(m_titleBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setSingleStep(24);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(0);
    m_crashSlot = new QVBoxLayout();
    body->addLayout(m_crashSlot);
    body->addSpacing(16);
    // The counts start at zero and are filled in by the rebuild() that ends this constructor.
    m_chips = new FilterChips(
        m_filter, {}, [this](LogFilter f) { setFilter(f); }, content);
    body->addWidget(m_chips);
    body->addSpacing(12);
    m_column = new LogEntryColumn(
        [this](const LogEntry& e, bool expanded, QWidget* parent) {
            // Copied because `e` refers to an element of the column's list, which setEntries()
            // replaces while the card may live on. The copy callback holds the full entry by value
            // for the same reason.
            const QString id = e.id;
            return new LogEntryCard(
                e, expanded, [this, id] { toggleDetails(id); },
                [this, e] { copyToClipboard(logEntryCopyText(e), QStringLiteral("Log entry")); }, parent);
        },
        content);
    body->addWidget(m_column);

    m_emptyBlock = new QWidget(content);
    auto* empty = new QVBoxLayout(m_emptyBlock);
    empty->setContentsMargins(0, 32, 0, 32);
    empty->setSpacing(12);
    empty->addWidget(new MaterialIconWidget(QStringLiteral("article"), 40, &AppColors::textFaint, m_emptyBlock), 0,
                     Qt::AlignHCenter);
    m_emptyText = new QLabel(QStringLiteral("No logs match the selected filter."), m_emptyBlock);
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setObjectName(QStringLiteral("EmptyFilterText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(m_emptyText);
    body->addWidget(m_emptyBlock);
    body->addStretch(1);
    m_scroll->setWidget(content);
    col->addWidget(m_scroll, 1);
    // The column needs the viewport to know what is visible; without one, updateCards() would
    // create a card for each entry in the column.
    m_column->setViewport(m_scroll->viewport());
    // Scrolling moves the column without resizing it, so this connection is what creates cards as
    // they come near the screen.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, m_column, &LogEntryColumn::updateCards);

    connect(m_copyAll, &QToolButton::clicked, this,
            [this] { copyToClipboard(m_store->exportAsPlainText(), QStringLiteral("All logs")); });
    connect(m_clear, &QToolButton::clicked, this, [this] { confirmClearAll(); });
    // Each change of the store rebuilds the page. The call below does the first fill, when the
    // column, chips and crash slot all exist.
    connect(m_store.get(), &LogStore::changed, this, &LogsPage::rebuild);
    rebuild();
}

LogsPage::~LogsPage() = default;

QList<LogEntryCard*> LogsPage::visibleCards() const
{
    return m_column->shownCards();
}

void LogsPage::setFilter(LogFilter filter)
{
    m_filter = filter;
    rebuild();
}

void LogsPage::toggleDetails(const QString& id)
{
    // Ids are kept here rather than in the cards, so details stay open when a filter or scrolling
    // removes the card.
    if (m_open.contains(id))
        m_open.remove(id);
    else
        m_open.insert(id);
    rebuild();
}

void LogsPage::rebuild()
{
    // Works on copies, so the lists stay the same throughout the rebuild.
    const QList<LogEntry> entries = m_store->entries();
    const auto crash = m_store->lastCrash();

    m_copyAll->setEnabled(!entries.isEmpty());
    // Clearing also removes the crash record, so the button stays enabled when the list is empty
    // but a crash remains.
    m_clear->setEnabled(!entries.isEmpty() || crash.has_value());

    // Crash card or banner; a card for the same crash is kept (with its toggle).
    if (crash) {
        if (!m_crashCard || !(m_crashCard->crash() == *crash)) {
            delete m_crashCard;
            const LogEntry& c = *crash;
            // The copy lambda captures `c` by value, which copies the entry itself although `c` is
            // a reference; `crash` ends with this function. The card gets its parent when it is
            // added to the slot's layout.
            m_crashCard = new LastCrashCard(
                c, [this, c] { copyToClipboard(crashReportText(c), QStringLiteral("Crash report")); },
                [this] { startDetached(m_store->clearLastCrash()); });
            m_crashSlot->addWidget(m_crashCard);
        }
        delete m_banner;
        // Reset so that a later rebuild without a crash creates a new banner instead of using the
        // deleted one.
        m_banner = nullptr;
    } else {
        delete m_crashCard;
        m_crashCard = nullptr;
        if (!m_banner) {
            m_banner = new NoCrashBanner();
            m_crashSlot->addWidget(m_banner);
        }
    }

    // Counts cover the full list, not the filtered one, so each chip tells what selecting it would
    // show.
    m_chips->update(m_filter, logFilterCounts(entries));

    QList<LogEntry> kept;
    // The store appends new entries at the end; walking backwards puts the newest on top.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (logFilterKeeps(m_filter, *it))
            kept << *it;
    }
    m_column->setEntries(kept, m_open);
    m_emptyBlock->setVisible(kept.isEmpty());
}

void LogsPage::copyToClipboard(const QString& text, const QString& what)
{
    // The text is copied first; without a navigator just the confirmation is left out.
    clipboardService()->setText(text);
    if (auto* nav = Navigator::of(this))
        nav->showSnackBar({what + QStringLiteral(" copied to clipboard"), std::nullopt, QString(), {}, 2000});
}

void LogsPage::confirmClearAll()
{
    auto* nav = Navigator::of(this);
    if (!nav)
        return;
    QPointer self(this);
    // The page and navigator are passed as parameters, which are copied into the coroutine frame.
    // Captures would live in the lambda object, which is gone when this function returns while the
    // dialog is still open.
    auto flow = [](QPointer<LogsPage> self, Navigator* nav) -> QCoro::Task<> {
        DialogSpec spec{QStringLiteral("Clear All Logs?"),
                        QStringLiteral("This will permanently delete recorded application logs and crash records "
                                       "from this device."),
                        {{QStringLiteral("Cancel"), false, DialogButton::Style::text, false},
                         {QStringLiteral("Clear All"), true, DialogButton::Style::danger, false}},
                        true};
        QPointer<Navigator> navGuard(nav);
        const QVariant result = co_await showStandardDialog(nav, spec);
        // Page and navigator may both have been destroyed while the dialog was open. A dialog that
        // ends without a value gives an invalid QVariant, whose toBool() is false, so it counts as
        // Cancel.
        if (!self || !navGuard || result.toBool() != true)
            co_return;
        // Both clearings are started without being awaited, so the message below does not wait for
        // the files to be deleted.
        startDetached(self->m_store->clearLogs());
        startDetached(self->m_store->clearLastCrash());
        // The ids belong to entries that are being cleared; the rebuild then shows the page
        // without them.
        self->m_open.clear();
        self->rebuild();
        navGuard->showSnackBar({QStringLiteral("All logs cleared"), std::nullopt, QString(), {}, 4000});
    };
    startDetached(flow(self, nav));
}

} // namespace tarvik

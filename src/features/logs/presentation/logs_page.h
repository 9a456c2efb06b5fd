#pragma once

#include "features/logs/domain/log_entry.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tarvik {

class LogStore;
class TitleBar;

enum class LogFilter { all, errorsAndCrashes, crashes, ai, ssh };

bool logFilterKeeps(LogFilter filter, const LogEntry& entry);
QString logFilterLabel(LogFilter filter, int count);
// Counts of the five filters over `entries`, in enumeration order.
std::array<int, 5> logFilterCounts(const QList<LogEntry>& entries);

// "[<ISO timestamp>] [<LEVEL>] [<tag>] <message>\n<details>"
QString logEntryCopyText(const LogEntry& entry);
// "CRASH at <date> <time>\nTag: …\nMessage: …\nDetails:\n…"
QString crashReportText(const LogEntry& crash);
// "<year>-MM-dd HH:mm:ss" in local time, year unpadded.
QString crashTimeText(const LogEntry& crash);

// One filter chip: "<label> (<count>)".
class FilterChip : public QAbstractButton {
    Q_OBJECT
public:
    FilterChip(LogFilter filter, QWidget* parent = nullptr);
    LogFilter filter() const { return m_filter; }
    void setCount(int count);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LogFilter m_filter;
    bool m_selected = false;
};

// Horizontally scrolling row of the five chips.
class FilterChips : public QWidget {
    Q_OBJECT
public:
    FilterChips(LogFilter selected, std::array<int, 5> counts, std::function<void(LogFilter)> onSelected,
                QWidget* parent = nullptr);
    void update(LogFilter selected, std::array<int, 5> counts);
    FilterChip* chip(LogFilter filter) const { return m_chips[static_cast<size_t>(filter)]; }

private:
    std::array<FilterChip*, 5> m_chips{};
};

// A log entry, painted in one widget: pills, time, copy button, message and,
// when it has details, the show/hide row and the details box.
class LogEntryCard : public QWidget {
    Q_OBJECT
public:
    LogEntryCard(LogEntry entry, bool expanded, std::function<void()> onToggle, std::function<void()> onCopy,
                 QWidget* parent = nullptr);
    const LogEntry& entry() const { return m_entry; }
    bool hasDetails() const { return m_entry.details && !m_entry.details->isEmpty(); }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QToolButton* copyButton() const { return m_copy; }
    QLabel* detailsLabel() const { return m_details; }
    QString toggleText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The height of a closed card for `entry` at `width`, without making one.
    static int closedHeight(const LogEntry& entry, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int messageHeight(int width) const;
    void placeChildren();

    LogEntry m_entry;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedMessageHeight = 0;
    bool m_expanded;
    bool m_hover = false;
    std::function<void()> m_onToggle;
    QToolButton* m_copy;
    QLabel* m_details = nullptr;
};

// The entry cards in a column with gaps of 8. Cards exist only for the
// entries on or near the screen (and for open ones): a new entry makes one
// card and moves the few that exist, however long the log, and opening the
// screen makes a screenful. Heights of closed cards are measured without
// a widget and kept per entry.
class LogEntryColumn : public QWidget {
    Q_OBJECT
public:
    using CardFactory = std::function<LogEntryCard*(const LogEntry& entry, bool expanded, QWidget* parent)>;
    explicit LogEntryColumn(CardFactory factory, QWidget* parent = nullptr);

    // The entries in the order shown, and the ids whose details are open.
    void setEntries(const QList<LogEntry>& entries, const QSet<QString>& open);
    // The scrolled viewport the column is seen through; cards are made for
    // what it shows, a screen above and a screen below.
    void setViewport(QWidget* viewport);
    // The cards on or near the screen, in order.
    QList<LogEntryCard*> shownCards() const;
    const QList<LogEntry>& entries() const { return m_entries; }
    int entryCount() const { return static_cast<int>(m_entries.size()); }
    int cardCount() const { return static_cast<int>(m_cards.size()); }
    // Makes, places and drops cards for what the viewport now shows.
    void updateCards();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int entryHeight(int index, int width) const;
    LogEntryCard* cardFor(int index);
    void layoutTops(int width) const;

    CardFactory m_factory;
    QList<LogEntry> m_entries;
    QSet<QString> m_open;
    QPointer<QWidget> m_viewport;
    // Closed heights by entry id at m_heightsWidth.
    mutable QHash<QString, int> m_heights;
    mutable int m_heightsWidth = -1;
    // Top of each entry and the column's height, at m_topsWidth.
    mutable std::vector<int> m_tops;
    mutable int m_topsWidth = -1;
    mutable int m_total = 0;
    QHash<QString, LogEntryCard*> m_cards;
};

class LastCrashCard : public QWidget {
    Q_OBJECT
public:
    LastCrashCard(LogEntry crash, std::function<void()> onCopy, std::function<void()> onDismiss,
                  QWidget* parent = nullptr);
    const LogEntry& crash() const { return m_crash; }
    bool isTraceShown() const { return m_traceShown; }
    QPushButton* toggleButton() const { return m_toggle; }
    QPushButton* dismissButton() const { return m_dismiss; }
    QPushButton* copyButton() const { return m_copyButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LogEntry m_crash;
    bool m_traceShown = false;
    QPushButton* m_toggle = nullptr;
    QLabel* m_trace = nullptr;
    QPushButton* m_dismiss;
    QPushButton* m_copyButton;
};

class NoCrashBanner : public QWidget {
    Q_OBJECT
public:
    explicit NoCrashBanner(QWidget* parent = nullptr);
};

// The "Logs" destination: last crash, filter chips with counts and the
// entries newest first, following the log store live.
class LogsPage : public QWidget {
    Q_OBJECT
public:
    explicit LogsPage(QWidget* parent = nullptr);
    ~LogsPage() override;

    LogFilter filter() const { return m_filter; }
    void setFilter(LogFilter filter);
    void toggleDetails(const QString& id);

    QToolButton* copyAllButton() const { return m_copyAll; }
    QToolButton* clearButton() const { return m_clear; }
    FilterChips* chips() const { return m_chips; }
    LastCrashCard* crashCard() const { return m_crashCard; }
    NoCrashBanner* noCrashBanner() const { return m_banner; }
    // The cards on or near the screen, in order.
    QList<LogEntryCard*> visibleCards() const;
    LogEntryColumn* entryColumn() const { return m_column; }
    QLabel* emptyFilterLabel() const { return m_emptyText; }

private:
    void rebuild();
    void copyToClipboard(const QString& text, const QString& what);
    void confirmClearAll();

    std::shared_ptr<LogStore> m_store;
    LogFilter m_filter = LogFilter::all;
    QSet<QString> m_open;

    TitleBar* m_titleBar;
    QToolButton* m_copyAll;
    QToolButton* m_clear;
    QScrollArea* m_scroll;
    QVBoxLayout* m_crashSlot;
    LastCrashCard* m_crashCard = nullptr;
    NoCrashBanner* m_banner = nullptr;
    FilterChips* m_chips;
    LogEntryColumn* m_column;
    QWidget* m_emptyBlock;
    QLabel* m_emptyText;
};

} // namespace tarvik

#pragma once

#include "features/logs/domain/log_entry.h"

#include <QAbstractButton>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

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
    QList<LogEntryCard*> visibleCards() const;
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
    QVBoxLayout* m_list;
    QWidget* m_emptyBlock;
    QLabel* m_emptyText;
    QHash<QString, LogEntryCard*> m_cards;
    QStringList m_order;
};

} // namespace tarvik

#pragma once

#include "features/terminal/domain/terminal_screen.h"
#include "features/terminal/domain/terminal_search.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace tarvik {

class TerminalEmulator;
class TerminalView;

// Search in the scrollback and the screen, above the terminal: plain text
// or a regular expression, case switch, "n of m", every match highlighted
// in the view. Enter goes to the match above (further back), Shift+Enter to
// the one below; the view scrolls to it. While output keeps arriving the
// search runs again and stays on the same match, as its lines move up or
// out. An expression that does not compile says why in the bar. Escape
// closes and gives the focus back to the terminal.
class TerminalSearchBar : public QWidget {
    Q_OBJECT
public:
    TerminalSearchBar(TerminalEmulator* emulator, TerminalView* view, QWidget* parent = nullptr);

    void open();
    void close();
    // -1: the match above; +1: the one below.
    void step(int direction);

    int matchCount() const { return static_cast<int>(m_result.matches.size()); }
    // The current match's index, top first, or -1.
    int currentIndex() const { return m_current; }
    QString statusText() const;
    QLineEdit* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs the search again; `keepPlace` stays on the current match.
    void research(bool keepPlace);
    void show(bool reveal);

    QPointer<TerminalEmulator> m_emulator;
    QPointer<TerminalView> m_view;
    QLineEdit* m_field = nullptr;
    QToolButton* m_regex = nullptr;
    QToolButton* m_case = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_again = nullptr;
    TerminalSearchResult m_result;
    int m_current = -1;
    // Lines gone from the front of the scrollback between two searches.
    DamageCursor m_cursor;
    int m_scrollbackThen = 0;
};

} // namespace tarvik

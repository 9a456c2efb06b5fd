#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarvik {

class ResponsiveScaffold;
class LogStore;
class TerminalWorkspace;

// The application's main content: header, navigation (Hosts, Sessions, AI,
// Settings, Logs) and the selected destination's screen. Starts on "Hosts"
// every time; the Logs destination carries a dot while a crash is recorded.
//
// Every destination but Sessions gets a fresh screen each time it is
// chosen; the sessions screen (when the application root provides one) is
// made once and kept, so leaving it and coming back shows it as it was. It
// comes to the front by itself when a session is opened elsewhere. At start
// the tabs of the last run are offered back, never reopened unasked.
class HomePage : public QWidget {
    Q_OBJECT
public:
    enum Destination { hosts = 0, sessions = 1, ai = 2, settings = 3, logs = 4 };

    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    int selectedIndex() const { return m_selected; }
    void select(int index);
    ResponsiveScaffold* scaffold() const { return m_scaffold; }
    TerminalWorkspace* workspace() const { return m_workspace; }

private:
    QWidget* buildBody(int index);
    void refreshBadge();
    void refreshTitle();
    QCoro::Task<> offerLastTabs();

    ResponsiveScaffold* m_scaffold = nullptr;
    std::shared_ptr<LogStore> m_logStore;
    TerminalWorkspace* m_workspace = nullptr;
    int m_selected = 0;
};

} // namespace tarvik

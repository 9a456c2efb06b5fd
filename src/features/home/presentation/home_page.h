#pragma once

#include <QWidget>

#include <functional>

namespace tarvik {

class ResponsiveScaffold;
class LogStore;

// The application's main content: header, navigation (Hosts, AI, Settings,
// Logs) and the selected destination's screen. Starts on "Hosts" every time;
// the Logs destination carries a dot while a crash is recorded.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    int selectedIndex() const { return m_selected; }
    void select(int index);
    ResponsiveScaffold* scaffold() const { return m_scaffold; }

private:
    QWidget* buildBody(int index);
    void refreshBadge();

    ResponsiveScaffold* m_scaffold = nullptr;
    std::shared_ptr<LogStore> m_logStore;
    int m_selected = 0;
};

} // namespace tarvik

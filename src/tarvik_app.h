#pragma once

#include <QWidget>

namespace tarvik {

class Navigator;

// The root of the user interface: the one application window, titled
// "tarvik". Until start-up gates are through it shows only the background
// colour; then the home screen inside the in-window navigator.
class TarvikApp : public QWidget {
    Q_OBJECT
public:
    explicit TarvikApp(QWidget* parent = nullptr);
    ~TarvikApp() override;

    Navigator* navigator() const { return m_navigator; }
    bool isReady() const { return m_ready; }

Q_SIGNALS:
    void ready();

private:
    void showHome();

    Navigator* m_navigator = nullptr;
    bool m_ready = false;
};

} // namespace tarvik

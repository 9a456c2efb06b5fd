#pragma once

#include "core/presentation/navigator.h"
#include "features/connections/domain/connection_profile.h"

#include <QWidget>

namespace tarvik {

class TitleBar;

// The session screen for one saved host. It cannot be left without ending
// the session: the disconnect action and back navigation both close it with
// the result true.
class TerminalPage : public QWidget, public BackHandler {
    Q_OBJECT
public:
    explicit TerminalPage(ConnectionProfile profile, QWidget* parent = nullptr);

    const ConnectionProfile& profile() const { return m_profile; }
    // Ends the session and closes the screen with true.
    void disconnectAndClose();
    bool handleBack() override;

private:
    ConnectionProfile m_profile;
    TitleBar* m_titleBar = nullptr;
    bool m_closing = false;
};

} // namespace tarvik

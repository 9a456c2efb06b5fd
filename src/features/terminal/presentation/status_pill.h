#pragma once

#include "features/terminal/domain/remote_pty_service.h"

#include <QWidget>

namespace tarvik {

// A rounded pill with a dot and the connection state's name, in the state's
// colour: Idle (faint), Connecting (warning), Connected (success), Closed
// (muted), Failed (danger).
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);
    void setState(PtyConnectionState state);
    // A closed session whose connection was lost reads "Connection lost"
    // in the danger colour instead of "Closed".
    void setLost(bool lost);
    bool lost() const { return m_lost; }
    PtyConnectionState state() const { return m_state; }
    QString text() const;
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont pillFont() const;
    PtyConnectionState m_state = PtyConnectionState::idle;
    bool m_lost = false;
};

} // namespace tarvik

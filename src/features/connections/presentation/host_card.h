#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace tarvik {

class Badge;

// One saved host: glyph, name and auth badge; user@host:port; and the
// "Connect", "Edit" and "Remove" actions, reported as signals.
class HostCard : public QFrame {
    Q_OBJECT
public:
    explicit HostCard(const ConnectionProfile& profile, QWidget* parent = nullptr);

    const ConnectionProfile& profile() const { return m_profile; }
    Badge* badge() const { return m_badge; }
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* removeButton() const { return m_remove; }

signals:
    void connectRequested(const tarvik::ConnectionProfile& profile);
    void editRequested(const tarvik::ConnectionProfile& profile);
    void removeRequested(const tarvik::ConnectionProfile& profile);

private:
    ConnectionProfile m_profile;
    Badge* m_badge;
    QPushButton* m_connect;
    QPushButton* m_edit;
    QPushButton* m_remove;
};

} // namespace tarvik

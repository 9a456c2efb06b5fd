#pragma once

#include "features/terminal/domain/remote_pty_service.h"

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace tarvik {

// The content of the unknown-key and changed-key dialogs. The refusing button
// closes the dialog with false, the trusting one with true; "remember" is the
// check box (initially on).
class HostKeyDialog : public QWidget {
    Q_OBJECT
public:
    explicit HostKeyDialog(const HostKeyQuestion& question, QWidget* parent = nullptr);
    bool remember() const;
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* trustButton() const { return m_trust; }
    QPushButton* refuseButton() const { return m_refuse; }

private:
    QCheckBox* m_remember;
    QPushButton* m_trust;
    QPushButton* m_refuse;
};

} // namespace tarvik

#pragma once

#include "features/terminal/domain/remote_pty_service.h"

#include <QList>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tarvik {

// The in-window form for a server's keyboard-interactive questions (a
// one-time code, PAM's prompts). It says plainly that the server asks, not
// the app, so a server cannot dress its question up as the app's own lock.
// The server's texts are shown as plain text; an answer is hidden while typed
// unless the server allows it to be shown. The modal closes with the answers
// (QStringList, one per prompt) on Continue, or a null result on Cancel.
class ServerPromptsDialog : public QWidget {
    Q_OBJECT
public:
    explicit ServerPromptsDialog(const ServerPrompts& question, QWidget* parent = nullptr);

    const QList<QLineEdit*>& inputs() const { return m_inputs; }
    QPushButton* continueButton() const { return m_continue; }

private:
    void submit();

    QList<QLineEdit*> m_inputs;
    QPushButton* m_continue = nullptr;
};

} // namespace tarvik

#pragma once

#include "features/terminal/domain/remote_pty_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace tarvik {

// The bottom sheet of a session's port forwards: each rule with its state
// (listening on which port, failed and why, stopped), open and total
// connections and bytes each way, refreshed every second while shown; a
// rule is started, stopped or removed from its row, and a new one is added
// for this session by typing it as in the host form. A rule that listens
// beyond loopback is added only once the user allows it. Every text that
// came from outside (an error, a host name) is shown as plain text.
class ForwardsSheet : public QWidget {
    Q_OBJECT
public:
    ForwardsSheet(RemotePtyService* service, QString host, QWidget* parent = nullptr);

    // Adds what the input holds; the input keeps its text when it is not a
    // rule (the error says why) or when the user does not allow it.
    QCoro::Task<> add();
    // The rows' texts, for tests: one line per rule.
    QStringList rowTexts() const;
    QString inputError() const;

    // "1.2 MB" and the like.
    static QString bytesText(qint64 bytes);
    // What a row says of a forward besides its rule.
    static QString statusText(const ForwardStatus& status);

private:
    // Updates the rows' texts in place while the same forwards are in the
    // same states, so a focused button keeps the focus; otherwise builds
    // them again, the focus going back to the same button of the same rule.
    void refresh();
    void rebuild(const QList<ForwardStatus>& forwards);

    QPointer<RemotePtyService> m_service;
    QString m_host;
    QVBoxLayout* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QLineEdit* m_input = nullptr;
    QLabel* m_error = nullptr;
    QTimer* m_refresh = nullptr;
    // What the rows show now: id and state of each.
    QList<QPair<int, int>> m_shape;
    bool m_adding = false;
};

} // namespace tarvik

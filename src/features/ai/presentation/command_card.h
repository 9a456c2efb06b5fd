#pragma once

#include <QCoroTask>
#include <QFrame>

#include <functional>
#include <optional>

namespace tarvik {

// What a command card does with its code on the terminal screen.
struct CommandActions {
    // Types the code into the terminal without running it.
    std::function<void(const QString&)> onInsert;
    // Types it and presses Enter.
    std::function<void(const QString&)> onRun;
    // Whether typing the code would already run part of it (several lines
    // into a shell that takes pastes as typed keys). Absent: never.
    std::function<bool(const QString&)> insertWouldRun;
};

// One code segment of a reply: tag, copy, the destructive-command note, the
// code (monospace, selectable, never wrapped) and, for shell blocks, Insert
// and Run. The code is a model's proposal: control characters are removed
// before it is shown, and what is shown is exactly what is sent. A dangerous
// Run, and an Insert that would run lines, ask for confirmation first.
class CommandCard : public QFrame {
    Q_OBJECT
public:
    CommandCard(const QString& code, std::optional<QString> language, CommandActions actions,
                QWidget* parent = nullptr);

    const QString& code() const { return m_code; }
    bool isDangerous() const { return m_dangerous; }
    bool isRunnable() const { return m_runnable; }

    QCoro::Task<> insert();
    QCoro::Task<> run();
    void copy();

private:
    // The modal confirmation; true when the user chose to go on.
    QCoro::Task<bool> confirm(QString title, QString text, QString goLabel);

    QString m_code;
    std::optional<QString> m_language;
    CommandActions m_actions;
    bool m_dangerous = false;
    bool m_runnable = false;
};

} // namespace tarvik

#pragma once

#include "features/terminal/domain/frequent_command.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarvik {

class FrequentCommandsStore;

// The bottom sheet of saved commands: lists them (a tap pastes one through
// `onPaste` and closes the sheet), adds and deletes. The store comes from
// the service locator. A failed save is shown and keeps what was typed.
class CommandsSheet : public QWidget {
    Q_OBJECT
public:
    explicit CommandsSheet(std::function<void(const FrequentCommand&)> onPaste, QWidget* parent = nullptr);

    bool isFormOpen() const { return m_formOpen; }
    void setFormOpen(bool open);
    QCoro::Task<> reload();
    QCoro::Task<> add();
    QCoro::Task<> remove(QString id);
    QList<FrequentCommand> commands() const { return m_commands; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showList();

    std::shared_ptr<FrequentCommandsStore> m_store;
    std::function<void(const FrequentCommand&)> m_onPaste;
    QList<FrequentCommand> m_commands;
    bool m_formOpen = false;
    bool m_loading = false;
    bool m_started = false;
    QPushButton* m_toggle = nullptr;
    QWidget* m_form = nullptr;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_command = nullptr;
    QCheckBox* m_autoEnter = nullptr;
    QVBoxLayout* m_list = nullptr;
};

} // namespace tarvik

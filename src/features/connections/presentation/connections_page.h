#pragma once

#include "features/connections/presentation/connections_state.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tarvik {

class ConnectionsCubit;
class HostCard;

// The hosts screen: rebuilt from every state the ConnectionsCubit publishes
// (spinner, error with "Retry", empty state, or one HostCard per profile),
// with a floating "New host" button and "Import" (from ~/.ssh/config) beside it. It only observes the cubit; the first
// load is started by the shell.
class ConnectionsPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsPage(QWidget* parent = nullptr);
    ~ConnectionsPage() override;

    enum class Content { spinner, error, empty, list };
    Content content() const { return m_content; }
    QList<HostCard*> cards() const;
    QPushButton* newHostButton() const { return m_newHost; }
    QPushButton* importButton() const { return m_import; }

    // Offers the hosts of ~/.ssh/config (`configPath`; empty: the user's
    // own) in a sheet and saves the chosen ones; nothing in the file is run.
    QCoro::Task<> importSshConfig(QString configPath = {});

    // Opens a session of `profile` through the `SessionRoute`.
    void openTerminal(const ConnectionProfile& profile);
    QCoro::Task<> confirmRemove(ConnectionProfile profile);
    void openForm(std::optional<ConnectionProfile> profile);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render(const ConnectionsState& state);
    void showList(const QList<ConnectionProfile>& profiles);
    void placeNewHostButton();

    std::shared_ptr<ConnectionsCubit> m_cubit;
    Content m_content = Content::spinner;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_spinnerView = nullptr;
    QWidget* m_errorView = nullptr;
    QWidget* m_emptyView = nullptr;
    QScrollArea* m_listView = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<ConnectionProfile> m_shown;
    QLabel* m_errorText = nullptr;
    QLabel* m_unreadable = nullptr;
    QPushButton* m_newHost = nullptr;
    QPushButton* m_import = nullptr;
};

} // namespace tarvik

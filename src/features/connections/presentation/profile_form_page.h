#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarvik {

// Creates a host (no profile given) or edits one. Validates on save, saves
// through the ConnectionsCubit and closes; back navigation discards changes.
// A wrong input shows its error in words right under it, and the first wrong
// input takes the focus; editing an input clears its error. The form is at
// most `maxFormWidth` wide, centred in a wide window.
// Keyboard: Tab walks the inputs in screen order; Return in "Hostname or IP"
// and "Username" moves on, in any other input it saves; Ctrl+Return saves
// from anywhere.
class ProfileFormPage : public QWidget {
    Q_OBJECT
public:
    explicit ProfileFormPage(std::optional<ConnectionProfile> profile = std::nullopt, QWidget* parent = nullptr);

    bool isEditMode() const { return m_original.has_value(); }
    AuthMethod authMethod() const { return m_method; }
    void setAuthMethod(AuthMethod method);

    // The profile the inputs describe now.
    ConnectionProfile buildProfile() const;
    QCoro::Task<> save();
    // An in-window file chooser for the key path.
    QCoro::Task<> chooseKeyFile();
    // Asks before saving rules that newly listen beyond loopback; false:
    // not allowed, nothing is saved.
    QCoro::Task<bool> confirmWideListeners(ConnectionProfile profile);

    QLineEdit* nameInput() const { return m_name; }
    QLineEdit* hostInput() const { return m_host; }
    QLineEdit* portInput() const { return m_port; }
    QLineEdit* usernameInput() const { return m_username; }
    QLineEdit* passwordInput() const { return m_password; }
    QLineEdit* keyPathInput() const { return m_keyPath; }
    QLineEdit* passphraseInput() const { return m_passphrase; }
    QPushButton* chooseKeyButton() const { return m_browse; }
    QLineEdit* keepAliveInput() const { return m_keepAlive; }
    QPushButton* passwordSegment() const { return m_segPassword; }
    QPushButton* keySegment() const { return m_segKey; }
    QPushButton* agentSegment() const { return m_segAgent; }
    QPushButton* saveButton() const { return m_save; }
    // The error shown under `input`, or empty.
    QString errorOf(const QLineEdit* input) const;
    // The note under the key path (a public key replaced by its private key).
    QString keyNote() const;

    static constexpr int maxFormWidth = 640;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateTabOrder();
    QLineEdit* inputFor(const QString& field) const;
    void showErrors(const QList<QPair<QLineEdit*, QString>>& errors);
    void setError(QLineEdit* input, const QString& message);
    // A key path that names a public key: the private key beside it is taken
    // (and said), or the error says what to choose.
    std::optional<QString> checkKeyPath();

    std::optional<ConnectionProfile> m_original;
    AuthMethod m_method = AuthMethod::password;
    bool m_saving = false;
    bool m_focusedOnce = false;
    QLineEdit* m_name;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLineEdit* m_username;
    QLineEdit* m_password;
    QLineEdit* m_keyPath;
    QLineEdit* m_passphrase = nullptr;
    QPushButton* m_browse = nullptr;
    QLineEdit* m_jumpHosts = nullptr;
    QLineEdit* m_portForwards = nullptr;
    QLineEdit* m_keepAlive;
    QWidget* m_passwordField;
    QWidget* m_keyField;
    QPushButton* m_segPassword;
    QPushButton* m_segKey;
    QPushButton* m_segAgent;
    QLabel* m_agentNote;
    QCheckBox* m_forwardAgent = nullptr;
    QCheckBox* m_sendOutput = nullptr;
    QCheckBox* m_cloudAllowed = nullptr;
    QLineEdit* m_agentSocket = nullptr;
    QWidget* m_agentSocketField = nullptr;
    QPushButton* m_save;
    QHash<const QLineEdit*, QLabel*> m_errors;
    QLabel* m_keyNote = nullptr;
};

} // namespace tarvik

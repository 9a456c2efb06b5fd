#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvik {

// The in-window question for a login password or a key's passphrase when the
// saved one is missing or was refused. The modal closes with the typed secret
// (QVariantMap {"secret", "remember"}) on Connect, or a null result on Cancel.
class CredentialPrompt : public QWidget {
    Q_OBJECT
public:
    enum class Kind { password, passphrase };
    CredentialPrompt(Kind kind, const QString& target, const QString& reason, QWidget* parent = nullptr);

    QLineEdit* secretInput() const { return m_secret; }
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* connectButton() const { return m_connect; }

private:
    void submit();

    QLineEdit* m_secret;
    QCheckBox* m_remember;
    QPushButton* m_connect;
};

} // namespace tarvik

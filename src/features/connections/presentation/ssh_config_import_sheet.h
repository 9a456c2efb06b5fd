#pragma once

#include "features/connections/domain/ssh_config.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace tarvik {

// The sheet that offers the hosts of ~/.ssh/config: each concrete alias with
// what it takes and what of its settings is not used, already imported ones
// marked, and the problems met while reading (file and line). Every text from
// the file is shown plain. Closes with the chosen aliases (QStringList) on
// Import, or a null result.
class SshConfigImportSheet : public QWidget {
    Q_OBJECT
public:
    SshConfigImportSheet(const QList<SshConfigHost>& hosts, const QList<SshConfigProblem>& problems,
                         const QStringList& alreadyImported, const QString& localUser, QWidget* parent = nullptr);

    const QList<QCheckBox*>& choices() const { return m_choices; }
    QPushButton* importButton() const { return m_import; }

private:
    void refreshButton();

    QList<QCheckBox*> m_choices;
    QStringList m_aliases;
    QPushButton* m_import = nullptr;
};

} // namespace tarvik

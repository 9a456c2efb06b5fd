#pragma once

#include <QApplication>

namespace tarvik {

// The process's QApplication. An exception escaping an event handler is
// handed to the toolkit error hook instead of terminating the process.
class TarvikApplication : public QApplication {
    Q_OBJECT
public:
    TarvikApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tarvik

#pragma once

#include "features/ai/domain/ai_runtime_status.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarvik {

class AiStatusController;

// The assistant's state in the terminal screen's footer: a dot and a label
// in one colour ("AI · CLOUD", "AI · ~8s", "AI · ERROR", …). A tap emits
// `tapped` (the screen opens or closes the dock); while the dock is open the
// chip is filled stronger and has a full-colour border.
class AiStatusChip : public QWidget {
    Q_OBJECT
public:
    AiStatusChip(std::shared_ptr<AiStatusController> status, std::function<bool()> isDockOpen,
                 QWidget* parent = nullptr);

    QString label() const { return labelFor(m_status).first; }
    QColor color() const { return labelFor(m_status).second; }
    // The first condition that applies: error, busy, local without the
    // model, cloud, local with the model.
    static std::pair<QString, QColor> labelFor(const AiRuntimeStatus& status);

    QSize sizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<AiStatusController> m_controller;
    std::function<bool()> m_isDockOpen;
    AiRuntimeStatus m_status;
};

} // namespace tarvik

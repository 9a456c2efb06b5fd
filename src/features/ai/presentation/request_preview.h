#pragma once

#include "features/ai/domain/ai_exchange.h"

#include <QWidget>

class QPlainTextEdit;

namespace tarvik {

// A request to a model as it leaves the machine, for the user to read: where
// it goes ("TO: …"), then each message under its role, in order, in one read-only
// text. Hidden characters are shown as escapes, and each redaction
// ("[redacted: …]") is marked so it stands out; a count heads the text.
// Closed with "Close" or Escape.
class RequestPreview : public QWidget {
    Q_OBJECT
public:
    RequestPreview(const QString& title, const AiSentRequest& request, QWidget* parent = nullptr);

    // The text as shown.
    QString text() const;
    int redactions() const { return m_redactions; }

    static QString render(const AiSentRequest& request);
    QSize sizeHint() const override;

private:
    QPlainTextEdit* m_text = nullptr;
    int m_redactions = 0;
};

} // namespace tarvik

#pragma once

#include <QString>

#include <memory>

namespace tarvik {

// Reading and writing text on the system clipboard. Screens call clipboardService(),
// which returns the one registered in the service locator (the application
// root registers the system clipboard; tests register a fake).
class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
    // The primary selection (X11: what was last selected, pasted with the
    // middle button). Where the platform has none it is kept in the process.
    virtual void setSelectionText(const QString& text) = 0;
    virtual QString selectionText() const = 0;
};

class SystemClipboardService : public ClipboardService {
public:
    void setText(const QString& text) override;
    QString text() const override;
    void setSelectionText(const QString& text) override;
    QString selectionText() const override;

private:
    QString m_ownSelection;
};

std::shared_ptr<ClipboardService> clipboardService();

} // namespace tarvik

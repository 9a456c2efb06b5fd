/*
 * Passes text to and from Qt's clipboard, and stands in for the primary selection with a member
 * where the platform has none.
 */
#include "core/platform/clipboard_service.h"

#include "core/di/service_locator.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarvik {

void SystemClipboardService::setText(const QString& text)
{
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString SystemClipboardService::text() const
{
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

void SystemClipboardService::setSelectionText(const QString& text)
{
    // selectionText() tests the same condition, so text is read back from the place it was stored
    // in.
    auto* clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    else
        m_ownSelection = text;
}

QString SystemClipboardService::selectionText() const
{
    auto* clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection())
        return clipboard->text(QClipboard::Selection);
    return m_ownSelection;
}

std::shared_ptr<ClipboardService> clipboardService()
{
    // Looked up on each call, so a service must be registered first; otherwise the locator throws
    // ProgrammingError.
    return locate<ClipboardService>();
}

} // namespace tarvik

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

std::shared_ptr<ClipboardService> clipboardService()
{
    auto& locator = ServiceLocator::instance();
    if (locator.isRegistered<ClipboardService>())
        return locator.get<ClipboardService>();
    static auto system = std::make_shared<SystemClipboardService>();
    return system;
}

} // namespace tarvik

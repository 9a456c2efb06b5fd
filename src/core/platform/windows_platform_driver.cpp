/*
 * Answers where application data lives and whether the machine is touch-only, from Qt's standard
 * paths and input device list. A directory override sits in one process-wide slot, which the
 * factory copies into each driver it creates, so drivers made earlier keep the directory they had.
 */
#include "core/platform/windows_platform_driver.h"

#include <QDir>
#include <QGuiApplication>
#include <QInputDevice>
#include <QStandardPaths>

#include <memory>

namespace tarvik {

namespace {
// A function-local static is built on first use, so callers do not depend on the order of static
// initialisation.
std::optional<QString>& overrideSlot()
{
    static std::optional<QString> dir;
    return dir;
}
} // namespace

WindowsPlatformDriver::WindowsPlatformDriver(std::optional<QString> storageOverride)
    : m_override(std::move(storageOverride))
{}

std::optional<QString> WindowsPlatformDriver::storageDirectoryNow() const
{
    // A relative override is resolved against the working directory at the time of each call.
    if (m_override)
        return QDir(*m_override).absolutePath();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

QCoro::Task<std::optional<QString>> WindowsPlatformDriver::getStorageDirectory()
{
    co_return storageDirectoryNow();
}

bool WindowsPlatformDriver::isMobile() const
{
    // Input devices are known to a GUI application; without one the answer is no.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    bool touchScreen = false;
    bool pointer = false;
    for (const QInputDevice* device : QInputDevice::devices()) {
        switch (device->type()) {
        case QInputDevice::DeviceType::TouchScreen: touchScreen = true; break;
        case QInputDevice::DeviceType::Mouse:
        case QInputDevice::DeviceType::TouchPad: pointer = true; break;
        default: break;
        }
    }
    return touchScreen && !pointer;
}

void PlatformDriverFactory::setStorageOverride(std::optional<QString> dir)
{
    overrideSlot() = std::move(dir);
}

std::shared_ptr<WindowsPlatformDriver> PlatformDriverFactory::create()
{
    return std::make_shared<WindowsPlatformDriver>(overrideSlot());
}

} // namespace tarvik

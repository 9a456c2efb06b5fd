#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarvik {

// The platform driver: where application files live and what kind of device
// this is.
class AbstractPlatformService {
public:
    virtual ~AbstractPlatformService() = default;

    // Absolute path of the application's private support directory, or none
    // when the platform has none. The directory may not exist yet.
    virtual QCoro::Task<std::optional<QString>> getStorageDirectory() = 0;
    // Desktop operating system: rail layout and the desktop SQLite driver.
    virtual bool isDesktop() const = 0;
    // Touch-first device: default of the on-screen terminal keyboard.
    virtual bool isMobile() const = 0;
};

} // namespace tarvik

#pragma once

#include "core/platform/abstract_platform_service.h"

namespace tarvik {

// The driver of the desktop build. The storage directory is the per-user
// application data directory (for example ~/.local/share/tarvik), or the
// directory given on the command line with --data-dir.
class WindowsPlatformDriver : public AbstractPlatformService {
public:
    explicit WindowsPlatformDriver(std::optional<QString> storageOverride = std::nullopt);

    QCoro::Task<std::optional<QString>> getStorageDirectory() override;
    bool isDesktop() const override { return true; }
    // True only when the machine has a touch screen and no mouse or touchpad.
    bool isMobile() const override;

    // The directory without going through the event loop (crash handler set-up).
    std::optional<QString> storageDirectoryNow() const;

private:
    std::optional<QString> m_override;
};

class PlatformDriverFactory {
public:
    // --data-dir: every driver created afterwards uses `dir`.
    static void setStorageOverride(std::optional<QString> dir);
    static std::shared_ptr<WindowsPlatformDriver> create();
};

} // namespace tarvik

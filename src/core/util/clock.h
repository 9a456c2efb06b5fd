#pragma once

#include <QtGlobal>

#include <memory>

namespace tarvik {

// Wall-clock seam: services take a Clock so tests can pin the time.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since the Unix epoch.
    virtual qint64 nowMicros() const = 0;

    static std::shared_ptr<Clock> system();
};

} // namespace tarvik

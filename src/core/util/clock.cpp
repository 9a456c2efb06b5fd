/*
 * Provides the real wall clock as one instance shared by all callers of Clock::system().
 */
#include "core/util/clock.h"

#include <chrono>

namespace tarvik {

namespace {
class SystemClock : public Clock {
public:
    qint64 nowMicros() const override
    {
        using namespace std::chrono;
        // Follows the system time, so it can step backwards when that is changed.
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};
} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace tarvik

#pragma once

#include "core/util/clock.h"

namespace tarvik {

// A clock that only moves when told to.
class FakeClock : public Clock {
public:
    explicit FakeClock(qint64 micros = 0) : m_now(micros) {}
    qint64 nowMicros() const override { return m_now; }
    void set(qint64 micros) { m_now = micros; }
    void advanceMs(qint64 ms) { m_now += ms * 1000; }

private:
    qint64 m_now;
};

} // namespace tarvik

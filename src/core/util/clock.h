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

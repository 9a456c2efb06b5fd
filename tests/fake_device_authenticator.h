#pragma once

#include "core/platform/device_authenticator.h"

#include <QCoroTimer>
#include <QList>

#include <functional>

namespace tarvik::test {

// Device verification whose answers the test scripts: each authenticate()
// takes the next step (a bool, or a DeviceAuthError code + message). A
// step may wait until `release` is called, to hold a prompt open.
class ScriptedAuthenticator : public DeviceAuthenticator {
public:
    struct Step {
        std::optional<bool> answer;
        QString errorCode;
        std::optional<QString> errorMessage;
        std::optional<qint64> retryAt;
        bool otherError = false;
    };

    bool supported = true;
    QString reasonUnavailable;
    bool biometrics = false;
    bool availabilityThrows = false;
    QList<Step> steps;
    QStringList reasons;
    bool holdOpen = false;

    QCoro::Task<bool> isDeviceSupported() override
    {
        if (availabilityThrows)
            throw AppError(QStringLiteral("bus gone"));
        co_return supported;
    }
    QCoro::Task<bool> canCheckBiometrics() override { co_return biometrics; }
    QString unavailableReason() const override { return supported ? QString() : reasonUnavailable; }

    QCoro::Task<bool> authenticate(QString reason) override
    {
        reasons << reason;
        while (holdOpen)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        Step step;
        step.answer = true;
        if (!steps.isEmpty())
            step = steps.takeFirst();
        if (step.otherError)
            throw AppError(QStringLiteral("driver crashed"));
        if (!step.errorCode.isEmpty())
            throw DeviceAuthError(step.errorCode, step.errorMessage, step.retryAt);
        co_return *step.answer;
    }
};

// Steps are built field by field: g++ 12 with the sanitizers warns about a
// defaulted optional<QString> argument copied into an aggregate.
inline ScriptedAuthenticator::Step answer(bool verified)
{
    ScriptedAuthenticator::Step step;
    step.answer = verified;
    return step;
}
inline ScriptedAuthenticator::Step failure(const QString& code)
{
    ScriptedAuthenticator::Step step;
    step.errorCode = code;
    return step;
}
inline ScriptedAuthenticator::Step failure(const QString& code, const QString& message)
{
    ScriptedAuthenticator::Step step = failure(code);
    step.errorMessage = message;
    return step;
}

} // namespace tarvik::test

#pragma once

#include "core/async/pending_result.h"
#include "features/terminal/domain/remote_pty_service.h"

namespace tarvik::test {

// A session the test drives: connect waits until the test finishes it, and
// everything written or resized is recorded.
class FakePtyService : public RemotePtyService {
public:
    using RemotePtyService::RemotePtyService;
    // A connect still waiting ends with the service, as the real one's does:
    // its coroutine frames are released instead of waiting for ever.
    ~FakePtyService() override
    {
        *m_alive = false;
        connectGate->complete(QStringLiteral("closed"));
    }

    QCoro::Task<> connect(ConnectionProfile profile, int columns, int rows, ConfirmHostKey confirm) override
    {
        connectedProfile = profile;
        connectSize = {columns, rows};
        this->confirm = confirm;
        emit stateChanged(PtyConnectionState::connecting);
        auto gate = connectGate;
        auto alive = m_alive;
        const QVariant outcome = co_await awaitResult(gate);
        // The service may be gone by now: nothing of it is touched then.
        if (!*alive)
            throw SshClientError(QStringLiteral("Connection closed"));
        if (outcome.toString() == QLatin1String("ok")) {
            emit stateChanged(PtyConnectionState::connected);
            co_return;
        }
        error = outcome.toString();
        emit stateChanged(PtyConnectionState::failed);
        throw SshAuthError(QStringLiteral("auth"));
    }
    void write(const QString& text) override
    {
        written += text;
        writtenBytes += text.toUtf8();
    }
    void writeBytes(const QByteArray& bytes) override
    {
        written += QString::fromUtf8(bytes);
        writtenBytes += bytes;
    }
    void resize(int columns, int rows) override { resizes << QList<int>{columns, rows}; }
    void setBackground(bool b) override { background = b; }
    void setPromptAnswerer(AnswerPrompts a) override { answerPrompts = std::move(a); }
    QCoro::Task<> close() override
    {
        ++closes;
        ++*closeCount;
        co_return;
    }
    std::optional<QString> lastError() const override
    {
        return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
    }

    // Forwards as listed; each call is recorded ("add L 1:x:2", "stop 3").
    QList<ForwardStatus> forwards() const override { return forwardList; }
    int addForward(const PortForward& rule, bool start) override
    {
        forwardCalls << QStringLiteral("add ") + formatPortForward(rule) + (start ? QString() : QStringLiteral(" (idle)"));
        ForwardStatus status;
        status.id = forwardList.isEmpty() ? 1 : forwardList.last().id + 1;
        status.rule = rule;
        status.state = start ? ForwardStatus::State::starting : ForwardStatus::State::stopped;
        forwardList << status;
        emit forwardsChanged();
        return status.id;
    }
    void startForward(int id) override { forwardCalls << QStringLiteral("start %1").arg(id); }
    void stopForward(int id) override { forwardCalls << QStringLiteral("stop %1").arg(id); }
    void removeForward(int id) override
    {
        forwardCalls << QStringLiteral("remove %1").arg(id);
        forwardList.removeIf([id](const ForwardStatus& f) { return f.id == id; });
        emit forwardsChanged();
    }

    void succeed() { connectGate->complete(QStringLiteral("ok")); }
    void fail(const QString& description) { connectGate->complete(description); }
    void remoteOutput(const QByteArray& bytes) { emit output(bytes); }
    std::optional<QString> lostReason() const override { return lost; }
    // A normal end, or with `why` a lost connection.
    void remoteClose(std::optional<QString> why = std::nullopt)
    {
        lost = why;
        emit stateChanged(PtyConnectionState::closed);
        emit finished();
    }

    std::shared_ptr<PendingResult> connectGate = std::make_shared<PendingResult>();
    ConnectionProfile connectedProfile;
    QList<int> connectSize;
    ConfirmHostKey confirm;
    AnswerPrompts answerPrompts;
    QString written;
    QByteArray writtenBytes;
    QList<QList<int>> resizes;
    bool background = false;
    QString error;
    std::optional<QString> lost;
    QList<ForwardStatus> forwardList;
    QStringList forwardCalls;
    int closes = 0;
    // The same count, still readable after the service is deleted.
    std::shared_ptr<int> closeCount = std::make_shared<int>(0);

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarvik::test

#pragma once

#include "core/platform/device_authenticator.h"

#include <functional>

namespace tarvik {

// The password question of device verification, answered by whichever
// screen element presents it (the lock gate, which sits above everything).
// Without a presenter every question is cancelled.
class CredentialPromptBroker : public CredentialPrompter {
public:
    using Presenter = std::function<QCoro::Task<std::optional<QString>>(QString reason, QString notice)>;

    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }
    void clearPresenter() { m_presenter = nullptr; }

    QCoro::Task<std::optional<QString>> askPassword(QString reason, QString notice) override
    {
        if (!m_presenter)
            co_return std::nullopt;
        // The presenter may be replaced while it waits: keep this one.
        const Presenter presenter = m_presenter;
        co_return co_await presenter(std::move(reason), std::move(notice));
    }

private:
    Presenter m_presenter;
};

} // namespace tarvik

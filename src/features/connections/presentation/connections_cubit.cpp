/*
 * Runs repository calls as coroutines and turns their outcome into a new state, which publish()
 * stores before it emits. load() does the reading; save, remove and importProfiles write first and
 * then await load(), so listeners get the list as the repository holds it. A std::exception from
 * the repository ends up as error text in the state.
 */
#include "features/connections/presentation/connections_cubit.h"

#include "core/error/app_error.h"

namespace tarvik {

ConnectionsCubit::ConnectionsCubit(std::shared_ptr<ConnectionRepository> repository, QObject* parent)
    : QObject(parent),
      m_repository(std::move(repository))
{}

void ConnectionsCubit::publish(ConnectionsState next)
{
    m_state = std::move(next);
    emit stateChanged(m_state);
}

QCoro::Task<> ConnectionsCubit::load()
{
    publish(m_state.copyWith(true));
    std::optional<QString> failure;
    try {
        QList<ConnectionProfile> result = co_await m_repository->findAll();
        ConnectionsState next = m_state.copyWith(false, std::move(result));
        // Set on the copy before it is published, so listeners get the list and its unreadable
        // rows in one state.
        next.unreadable = m_repository->unreadableRows();
        publish(std::move(next));
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    publish(m_state.copyWith(false, std::nullopt, QStringLiteral("Could not load saved hosts: ") + *failure));
}

QCoro::Task<bool> ConnectionsCubit::save(ConnectionProfile profile)
{
    publish(m_state.copyWith(true));
    std::optional<QString> failure;
    try {
        if (profile.id)
            co_await m_repository->update(profile);
        else
            co_await m_repository->insert(profile);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) {
        publish(m_state.copyWith(false, std::nullopt, QStringLiteral("Could not save host: ") + *failure));
        co_return false;
    }
    // The row is stored by now, so the result is true even when this reload fails; load() reports
    // that itself.
    co_await load();
    co_return true;
}

QCoro::Task<int> ConnectionsCubit::importProfiles(QList<ConnectionProfile> profiles)
{
    int saved = 0;
    std::optional<QString> failure;
    for (const ConnectionProfile& profile : profiles) {
        try {
            if (profile.id)
                co_await m_repository->update(profile);
            else
                co_await m_repository->insert(profile);
            ++saved;
        } catch (const std::exception& e) {
            failure = errorText(e);
            break;
        }
    }
    // Runs after a failure too, because earlier profiles are already stored: if the third of five
    // throws, two are kept and 2 is returned. The import error is published afterwards, since
    // load() publishes states of its own.
    co_await load();
    if (failure)
        publish(m_state.copyWith(std::nullopt, std::nullopt,
                                 QStringLiteral("Could not import host: ") + *failure));
    co_return saved;
}

QCoro::Task<bool> ConnectionsCubit::remove(ConnectionProfile profile)
{
    std::optional<QString> failure;
    if (profile.id) {
        try {
            co_await m_repository->remove(*profile.id);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
    }
    if (failure) {
        publish(m_state.copyWith(std::nullopt, std::nullopt, QStringLiteral("Could not remove host: ") + *failure));
        co_return false;
    }
    co_await load();
    co_return true;
}

} // namespace tarvik

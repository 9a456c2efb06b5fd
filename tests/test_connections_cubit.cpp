/*
 * Checks the sequence of states that the list of saved hosts publishes while it loads, saves and
 * removes profiles. The fake repository holds the rows, counts calls and fails on demand; fresh()
 * connects it to a new cubit and records each state in m_seen. A test awaits one operation and
 * compares the whole recorded list, so a missing, extra or reordered state fails it. Tests clear
 * m_seen after their preparations to keep only the states of the step under test.
 */
#include "fake_connection_repository.h"
#include "features/connections/presentation/connections_cubit.h"
#include "test_support.h"

using namespace tarvik;
using namespace tarvik::test;

class TestConnectionsCubit : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeConnectionRepository> m_repo;
    // Replaced by fresh(), which each test of an operation must call first, since there is no
    // init() here to do it.
    std::unique_ptr<ConnectionsCubit> m_cubit;
    QList<ConnectionsState> m_seen;

    void fresh()
    {
        m_repo = std::make_shared<FakeConnectionRepository>();
        m_cubit = std::make_unique<ConnectionsCubit>(m_repo);
        m_seen.clear();
        // Connected after construction, so the starting state is not recorded and the lists below
        // begin with the first change.
        connect(m_cubit.get(), &ConnectionsCubit::stateChanged, this,
                [this](const ConnectionsState& s) { m_seen << s; });
    }
    static ConnectionsState st(bool loading, QList<ConnectionProfile> profiles, std::optional<QString> error = {})
    {
        // Member by member: GCC's maybe-uninitialized check misreads the
        // aggregate form under the sanitizers.
        ConnectionsState s;
        s.loading = loading;
        s.profiles = std::move(profiles);
        s.error = std::move(error);
        return s;
    }

private Q_SLOTS:
    void copyWithAlwaysReplacesTheError()
    {
        const ConnectionsState withError = st(true, {}, QStringLiteral("x"));
        // Arguments left out keep loading and the list but drop the error. An operation that
        // publishes a new state thus clears an old error unless it passes one.
        QCOMPARE(withError.copyWith(), st(true, {}));
        QCOMPARE(withError.copyWith(false), st(false, {}));
        // An empty optional means "keep" for the first two arguments, so the error can be set
        // without touching them.
        QCOMPARE(withError.copyWith(std::nullopt, std::nullopt, QStringLiteral("y")),
                 st(true, {}, QStringLiteral("y")));
        QCOMPARE(ConnectionsState{}, st(false, {}));
    }

    void loadPublishesLoadingThenTheList()
    {
        fresh();
        // Added in the reverse of the expected order, so a list in order of insertion would fail.
        const auto b = m_repo->add(QStringLiteral("beta"));
        const auto a = m_repo->add(QStringLiteral("Alpha"));
        await(m_cubit->load());
        // The loading state still carries the old list, which is empty here, and the new one
        // arrives together with the end of loading.
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {}), st(false, {a, b})}));
    }

    void loadFailureKeepsTheListAndAReloadClearsTheError()
    {
        fresh();
        const auto a = m_repo->add(QStringLiteral("a"));
        await(m_cubit->load());
        m_repo->failFind = true;
        m_seen.clear();
        await(m_cubit->load());
        const QString err = QStringLiteral("Could not load saved hosts: disk I/O error");
        // The list from the first load stays in both states, so the hosts remain available beside
        // the error.
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {a}), st(false, {a}, err)}));
        m_repo->failFind = false;
        m_seen.clear();
        await(m_cubit->load());
        // The error is gone from the loading state on, not only once the reload has succeeded.
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {a}), st(false, {a})}));
    }

    void saveInsertsOrUpdatesThenReloads()
    {
        fresh();
        ConnectionProfile p;
        p.name = QStringLiteral("new");
        p.host = QStringLiteral("h");
        p.username = QStringLiteral("u");
        p.password = QStringLiteral("pw");
        await(m_cubit->save(p));
        QCOMPARE(m_repo->inserts, 1);
        const ConnectionProfile saved = m_repo->rows.first();
        // Loading is published twice: once by save() itself and once by the reload after it. Equal
        // states in a row are therefore not merged.
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {}), st(true, {}), st(false, {saved})}));

        // The copy keeps the id of the stored row, and this id makes the second save an update and
        // not another insert.
        ConnectionProfile edited = saved;
        edited.name = QStringLiteral("renamed");
        m_seen.clear();
        await(m_cubit->save(edited));
        QCOMPARE(m_repo->inserts, 1);
        QCOMPARE(m_repo->updates, 1);
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {saved}), st(true, {saved}), st(false, {edited})}));
    }

    void saveFailureBecomesTheError()
    {
        fresh();
        const auto a = m_repo->add(QStringLiteral("a"));
        await(m_cubit->load());
        m_repo->failWrite = true;
        m_seen.clear();
        const int loadsBefore = m_repo->findAllCalls;
        await(m_cubit->save(a));
        // Only one loading state appears, because the reload that would publish the second is
        // skipped. The error state ends the loading and keeps the list.
        QCOMPARE(m_seen,
                 (QList<ConnectionsState>{st(true, {a}),
                                          st(false, {a}, QStringLiteral("Could not save host: database is locked"))}));
        // A reload after the failure would clear the error at once, so the repository must not be
        // read again.
        QCOMPARE(m_repo->findAllCalls, loadsBefore);
    }

    void removeDeletesThenReloads()
    {
        fresh();
        const auto a = m_repo->add(QStringLiteral("a"));
        const auto b = m_repo->add(QStringLiteral("b"));
        await(m_cubit->load());
        m_seen.clear();
        await(m_cubit->remove(a));
        // The first state still shows both hosts: it belongs to the reload, and the removal
        // publishes nothing of its own before it.
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {a, b}), st(false, {b})}));

        // Without an id it is only a reload.
        ConnectionProfile unsaved = b;
        // Without an id there is no row to delete, so b must still be in the list afterwards.
        unsaved.id.reset();
        m_seen.clear();
        await(m_cubit->remove(unsaved));
        QCOMPARE(m_seen, (QList<ConnectionsState>{st(true, {b}), st(false, {b})}));
    }

    void removeFailureOnlySetsTheError()
    {
        fresh();
        const auto a = m_repo->add(QStringLiteral("a"));
        await(m_cubit->load());
        m_repo->failWrite = true;
        m_seen.clear();
        await(m_cubit->remove(a));
        // A single state: loading never becomes true because the failure comes before the reload,
        // and the host stays in the list.
        QCOMPARE(
            m_seen,
            (QList<ConnectionsState>{st(false, {a}, QStringLiteral("Could not remove host: database is locked"))}));
    }
};

// No window is involved, so a core application is enough.
QTEST_GUILESS_MAIN(TestConnectionsCubit)
#include "test_connections_cubit.moc"

#include "core/di/service_locator.h"

#include <QTest>

using namespace tarvik;

namespace {
struct Alpha {
    int value = 1;
};
struct Beta {
    explicit Beta(std::shared_ptr<Alpha> a) : alpha(std::move(a)) {}
    std::shared_ptr<Alpha> alpha;
};
struct Never {};
} // namespace

class TestServiceLocator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { ServiceLocator::instance().reset(); }

    void lazyFactoryRunsOnceAtFirstLookup()
    {
        auto& locator = ServiceLocator::instance();
        int runs = 0;
        locator.registerSingleton<Alpha>(std::make_shared<Alpha>());
        locator.registerLazySingleton<Beta>([&runs] {
            ++runs;
            return std::make_shared<Beta>(locate<Alpha>());
        });
        QCOMPARE(runs, 0);
        auto first = locator.get<Beta>();
        auto second = locator.get<Beta>();
        QCOMPARE(runs, 1);
        QCOMPARE(first.get(), second.get());
        QCOMPARE(first->alpha.get(), locator.get<Alpha>().get());
    }

    void unregisteredLookupFailsAtOnce()
    {
        auto& locator = ServiceLocator::instance();
        QVERIFY(!locator.isRegistered<Never>());
        QVERIFY_THROWS_EXCEPTION(ProgrammingError, locator.get<Never>());
    }

    void doubleRegistrationIsRefused()
    {
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<Alpha>(std::make_shared<Alpha>());
        QVERIFY_THROWS_EXCEPTION(ProgrammingError, locator.registerSingleton<Alpha>(std::make_shared<Alpha>()));
    }

    void keepsRegistrationOrder()
    {
        auto& locator = ServiceLocator::instance();
        locator.registerLazySingleton<Beta>([] { return std::make_shared<Beta>(nullptr); });
        locator.registerSingleton<Alpha>(std::make_shared<Alpha>());
        const QStringList order = locator.registrationOrder();
        QCOMPARE(order.size(), 2);
        QVERIFY(order[0].endsWith(QLatin1String("Beta")));
        QVERIFY(order[1].endsWith(QLatin1String("Alpha")));
    }
};

QTEST_GUILESS_MAIN(TestServiceLocator)
#include "test_service_locator.moc"

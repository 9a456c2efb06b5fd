#include "unavailable_inference_engine.h"
#include "core/logging/app_log.h"
#include "fake_connection_repository.h"
#include "features/ai/data/ai_assistant_service.h"
#include "features/ai/data/ai_config_repository.h"
#include "features/ai/data/model_download_service.h"
#include "features/ai/domain/local_inference_engine.h"
#include "features/ai/presentation/ai_page.h"
#include "features/connections/presentation/connections_cubit.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/responsive_scaffold.h"
#include "features/logs/data/log_store.h"
#include "features/logs/presentation/logs_page.h"
#include "test_support.h"

using namespace tarvik;
using namespace tarvik::test;

class TestHomePage : public QObject {
    Q_OBJECT
    std::shared_ptr<LogStore> m_log;

    void setUp(bool desktop)
    {
        resetServices(std::nullopt, desktop);
        m_log = std::make_shared<LogStore>(locate<AbstractPlatformService>());
        ServiceLocator::instance().registerSingleton<LogStore>(m_log);
        installAppLog(m_log);
        ServiceLocator::instance().registerSingleton<ConnectionsCubit>(
            std::make_shared<ConnectionsCubit>(std::make_shared<FakeConnectionRepository>()));
    }

private Q_SLOTS:
    void aiDestinationIsTheAiScreen()
    {
        setUp(true);
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<AiConfigRepository>(
            std::make_shared<AiConfigRepository>(std::make_shared<FakeCredentialStore>()));
        locator.registerSingleton<ModelDownloadService>(std::make_shared<ModelDownloadService>(
            locate<AbstractPlatformService>(), std::make_shared<QtHttpDownloader>()));
        locator.registerSingleton<AiAssistantService>(std::make_shared<AiAssistantService>(
            std::make_shared<QtHttpClient>(), std::make_shared<UnavailableInferenceEngine>()));
        HomePage home;
        home.show();
        home.select(HomePage::ai);
        auto* page = home.findChild<AiPage*>();
        QVERIFY(page);
        QTRY_VERIFY(page->isLoaded());
    }

    void layoutFollowsThePlatform_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::newRow("desktop") << true;
        QTest::newRow("phone") << false;
    }
    void layoutFollowsThePlatform()
    {
        QFETCH(bool, desktop);
        setUp(desktop);
        HomePage home;
        QCOMPARE(home.scaffold()->isDesktopLayout(), desktop);
        QCOMPARE(home.findChild<QWidget*>(QStringLiteral("NavRail")) != nullptr, desktop);
        QCOMPARE(home.findChild<QWidget*>(QStringLiteral("BottomBar")) != nullptr, !desktop);
        QCOMPARE(home.selectedIndex(), 0);
        QVERIFY(home.scaffold()->destinationButton(HomePage::hosts)->isSelected());
        QCOMPARE(home.scaffold()->destinationButton(HomePage::logs)->text(), QStringLiteral("Logs"));
    }

    void crashBadgeFollowsTheLogStore()
    {
        setUp(true);
        m_log->recordCrash(QStringLiteral("boom"), QString());
        HomePage home;
        auto* logs = home.scaffold()->destinationButton(HomePage::logs);
        QVERIFY(logs->isBadgeVisible());
        await(m_log->clearLastCrash());
        QVERIFY(!logs->isBadgeVisible());
        m_log->recordCrash(QStringLiteral("again"), QString());
        QVERIFY(logs->isBadgeVisible());
    }

    void leavingLogsResetsItsFilter()
    {
        setUp(true);
        HomePage home;
        home.show();
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        auto* logs = qobject_cast<LogsPage*>(home.scaffold()->body());
        QVERIFY(logs);
        logs->setFilter(LogFilter::ssh);
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::hosts), Qt::LeftButton);
        QVERIFY(!qobject_cast<LogsPage*>(home.scaffold()->body()));
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        logs = qobject_cast<LogsPage*>(home.scaffold()->body());
        QVERIFY(logs);
        QCOMPARE(logs->filter(), LogFilter::all);
        // Choosing the destination already shown keeps the screen and its state.
        logs->setFilter(LogFilter::ssh);
        QTest::mouseClick(home.scaffold()->destinationButton(HomePage::logs), Qt::LeftButton);
        QCOMPARE(home.scaffold()->body(), logs);
        QCOMPARE(logs->filter(), LogFilter::ssh);
    }
};

QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"

/*
 * Checks that the appearance controller loads the stored theme, hands it to the palette and saves
 * later choices. Each controller test points the services at a fresh temporary directory, builds a
 * controller with AppColors::activate as its callback, and runs init() before it looks at the
 * results. Effects are read in three places: the controller, the active palette and the
 * preferences file. A last test compares palette entries with fixed values.
 */
#include "core/theme/app_palette.h"
#include "features/settings/data/appearance_controller.h"
#include "test_support.h"

#include <QDir>
#include <QSignalSpy>

using namespace tarvik;
using namespace tarvik::test;

namespace {
// Counts the calls and still passes them on, so that the preferences file is really written. The
// count goes up before the write is awaited and therefore measures attempts.
class CountingStore : public AppearanceStore {
public:
    QCoro::Task<> save(AppThemeChoice choice) override
    {
        ++saves;
        co_await AppearanceStore::save(choice);
    }
    int saves = 0;
};
} // namespace

class TestAppearanceController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each data row, also after a failed one, so a theme left active
    // cannot reach the next test.
    void cleanup() { AppColors::activate(AppThemeChoice::classic); }

    void storedChoiceLoads_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("expected");
        // An empty array means that no file is written at all, which is the first start of the
        // application. The unknown name in the next row must lead to the same default.
        QTest::newRow("absent") << QByteArray() << int(AppThemeChoice::classic);
        QTest::newRow("not a theme") << QByteArray(R"({"appearance.v1":"solarized"})") << int(AppThemeChoice::classic);
        QTest::newRow("amber") << QByteArray(R"({"appearance.v1":"crtAmber"})") << int(AppThemeChoice::crtAmber);
        QTest::newRow("green") << QByteArray(R"({"appearance.v1":"crtGreen"})") << int(AppThemeChoice::crtGreen);
    }
    void storedChoiceLoads()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, expected);
        QTemporaryDir dir;
        resetServices(dir.path());
        if (!file.isEmpty())
            writeAll(QDir(dir.path()).filePath(PreferencesStore::fileName), file);
        AppearanceController controller(std::make_shared<AppearanceStore>(), &AppColors::activate);
        // Still classic even in the amber and green rows: the stored choice is read by init(), not
        // by the constructor.
        QCOMPARE(controller.choice(), AppThemeChoice::classic);
        QSignalSpy changed(&controller, &AppearanceController::changed);
        await(controller.init());
        QCOMPARE(int(controller.choice()), expected);
        QCOMPARE(int(AppColors::activeChoice()), expected);
        // init() announces itself once even when the choice stays classic, as in the first two
        // rows.
        QCOMPARE(changed.count(), 1);
    }

    void selectSwitchesPaletteAndSavesOnlyChanges()
    {
        QTemporaryDir dir;
        resetServices(dir.path());
        auto store = std::make_shared<CountingStore>();
        AppearanceController controller(store, &AppColors::activate);
        await(controller.init());
        // Created after init(), whose own signal is therefore not counted. The two select() calls
        // then give two signals but one save: choosing the current theme again is announced, not
        // written.
        QSignalSpy changed(&controller, &AppearanceController::changed);
        await(controller.select(AppThemeChoice::crtGreen));
        QCOMPARE(AppColors::accent(), QColor::fromRgba(0xFF33E06E));
        QCOMPARE(AppColors::bg(), QColor::fromRgba(0xFF050C06));
        QCOMPARE(AppColors::ansiBrightWhite(), QColor::fromRgba(0xFFE4FFEA));
        QCOMPARE(store->saves, 1);
        const QByteArray file = readAll(QDir(dir.path()).filePath(PreferencesStore::fileName));
        QVERIFY(file.contains("\"appearance.v1\": \"crtGreen\""));
        await(controller.select(AppThemeChoice::crtGreen));
        QCOMPARE(store->saves, 1);
        QCOMPARE(changed.count(), 2);
    }

    void palettesMatchTheirTables()
    {
        // The values are 0xAARRGGBB, and fromRgba() keeps the alpha. Here 0x1F is 31 of 255, a
        // tint of about 12 percent.
        QCOMPARE(AppPalette::classic().accentDim, QColor::fromRgba(0x1FF2A93B));
        QCOMPARE(AppPalette::classic().gradient[1], QColor::fromRgba(0xFFE0813A));
        QCOMPARE(AppPalette::crtAmber().danger, QColor::fromRgba(0xFFE0896B));
        QCOMPARE(AppPalette::crtAmber().ansi[4], QColor::fromRgba(0xFFD9A94B));
        QCOMPARE(AppPalette::crtGreen().surfaceHover, QColor::fromRgba(0xFF122313));
        QCOMPARE(AppPalette::classic().ansi[15], QColor::fromRgba(0xFFFFF8E0));
    }
};

QTEST_GUILESS_MAIN(TestAppearanceController)
#include "test_appearance_controller.moc"

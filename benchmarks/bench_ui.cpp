// Measures the per-frame cost of the CRT overlay and the cost of opening and
// updating the logs screen with a full log. Run with QT_QPA_PLATFORM=offscreen.
#include "core/di/service_locator.h"
#include "core/platform/windows_platform_driver.h"
#include "core/theme/crt_overlay.h"
#include "features/logs/data/log_store.h"
#include "features/logs/presentation/logs_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

using namespace tarvik;

namespace {
// Gives the mean time of one call in milliseconds. One clock runs over the whole loop, so anything
// the callable sets up itself, such as a QPainter, is part of the figure; runs must be above zero,
// since it is the divisor.
template<typename F>
double msPer(int runs, F&& f)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i)
        f();
    return t.nsecsElapsed() / 1e6 / runs;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    const QSize window(1280, 800);
    QImage target(window, QImage::Format_ARGB32_Premultiplied);
    const double effect = msPer(50, [&] {
        QPainter p(&target);
        CrtOverlay::paintEffect(p, window, QColor::fromRgba(0xFF33E06E), 3);
    });
    // The effect is drawn once into a transparent pixmap, so the two blits below time only the
    // copying of finished pixels. The painter has its own block because it must end before the
    // pixmap is used as a source.
    QPixmap cache(window);
    cache.fill(Qt::transparent);
    {
        QPainter p(&cache);
        CrtOverlay::paintEffect(p, window, QColor::fromRgba(0xFF33E06E), 3);
    }
    const double blit = msPer(200, [&] {
        QPainter p(&target);
        p.drawPixmap(0, 0, cache);
    });
    // Source and target rectangles are equal, so each pixel lands where the full blit puts it. The
    // area is 16,000 pixels against 1,024,000, a 64th of the window.
    const double blitDamage = msPer(500, [&] {
        QPainter p(&target);
        p.drawPixmap(QRect(100, 100, 400, 40), cache, QRect(100, 100, 400, 40));
    });
    std::printf("crt overlay 1280x800: render effect %.2f ms (on resize/colour change), "
                "full-window blit %.2f ms, 400x40 damage blit %.3f ms\n",
                effect, blit, blitDamage);

    auto platform = std::make_shared<WindowsPlatformDriver>(QStringLiteral("/nonexistent-bench"));
    auto store = std::make_shared<LogStore>(platform);
    ServiceLocator::instance().registerSingleton<AbstractPlatformService>(platform);
    ServiceLocator::instance().registerSingleton<LogStore>(store);
    QString trace;
    // arg() fills every %1 with the same number: i = 7 ends in "(file_7.cpp:7)".
    for (int i = 0; i < 40; ++i)
        trace += QStringLiteral("#%1 some::namespace::Function(arg) (file_%1.cpp:%1)\n").arg(i);
    for (int i = 0; i < 300; ++i)
        store->error(QStringLiteral("Failure %1 while talking to host-%1.example.org").arg(i), QStringLiteral("SSH"),
                     trace);

    // The screen opens inside the app's window, which already exists: the
    // window is made and shown first, as in the app.
    QWidget host;
    host.resize(1000, 760);
    auto* hostLayout = new QVBoxLayout(&host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    host.show();
    QCoreApplication::processEvents();
    {
        // A first screen warms what every screen shares (fonts, styles).
        auto* warm = new LogsPage(&host);
        hostLayout->addWidget(warm);
        QCoreApplication::processEvents();
        // Deleted at once, not later, so the page has left the layout and the host before the
        // clock starts.
        delete warm;
    }
    QElapsedTimer t;
    t.start();
    auto* page = new LogsPage(&host);
    hostLayout->addWidget(page);
    QCoreApplication::processEvents();
    // repaint() paints before it returns, which keeps the drawing inside the measured time.
    host.repaint();
    const double open = t.nsecsElapsed() / 1e6;
    const double append = msPer(50, [&] {
        store->info(QStringLiteral("more"), QStringLiteral("SYSTEM"));
        QCoreApplication::processEvents();
    });
    auto* scroll = page->findChild<QScrollArea*>();
    QImage frame(page->size(), QImage::Format_ARGB32_Premultiplied);
    const double scrollFrame = msPer(100, [&] {
        auto* bar = scroll->verticalScrollBar();
        // Wraps to stay in range: with a maximum of 1000, 960 is followed by 1080 % 1000 = 80. The
        // max() avoids a remainder by zero when there is nothing to scroll.
        bar->setValue((bar->value() + 120) % std::max(1, bar->maximum()));
        page->render(&frame);
    });
    std::printf("(the log is at its 300-entry cap: each new entry also drops the oldest)\n");
    std::printf("logs screen, 300 entries with 40-line traces: open %.1f ms, new entry + relayout %.2f ms, "
                "scroll step + full repaint %.2f ms\n",
                open, append, scrollFrame);
    // The host is the page's parent and lives on the stack; deleting the page first takes it off
    // the host's children, so it is not deleted twice.
    delete page;
    return 0;
}

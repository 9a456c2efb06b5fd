/*
 * Checks a decorative layer of dark lines and a coloured edge glow in three ways: the number of
 * lines for a height, the pixels painted into an image, and mouse clicks that must reach the
 * widgets beneath. The first two call static functions and need no window.
 */
#include "core/theme/crt_overlay.h"
#include "test_support.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>

using namespace tarvik;

class TestCrtOverlay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scanlineCount_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("count");
        // One line for every three rows, with a started group counted: 900 / 3 gives 300, and the
        // one extra row of 901 makes it 301.
        QTest::newRow("900") << 900 << 300;
        QTest::newRow("901") << 901 << 301;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("0") << 0 << 0;
    }
    void scanlineCount()
    {
        QFETCH(int, height);
        QFETCH(int, count);
        QCOMPARE(CrtOverlay::scanlineCount(height), count);
    }

    void paintsScanlinesEveryThirdRowAndGlowOnTheLeft()
    {
        QImage img(200, 900, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        CrtOverlay::paintEffect(p, img.size(), QColor::fromRgba(0xFF33E06E), 3);
        p.end();
        const int mid = 100;
        int darkRows = 0;
        for (int y = 0; y < 900; ++y) {
            const int here = qRed(img.pixel(mid, y));
            // The last row has none below it and is compared with the one above. Rows 899 and 898
            // are both light, since 899 % 3 is 2 and 898 % 3 is 1.
            const int next = qRed(img.pixel(mid, y < 899 ? y + 1 : y - 1));
            const bool dark = here < next - 20;
            QCOMPARE(dark, y % 3 == 0);
            darkRows += dark ? 1 : 0;
        }
        QCOMPARE(darkRows, 300);
        // The glow tints the left edge green, not the middle.
        const QRgb edge = img.pixel(0, 451);
        // Row 451 lies between the dark lines (451 % 3 is 1), so the tint is measured without
        // them.
        QVERIFY(qGreen(edge) > qRed(edge));
        const QRgb centre = img.pixel(mid, 451);
        QCOMPARE(qGreen(centre), qRed(centre));
    }

    void clicksPassThroughToWidgetsBelow()
    {
        QWidget window;
        window.resize(300, 200);
        auto* button = new QPushButton(QStringLiteral("Under"), &window);
        button->setGeometry(50, 50, 100, 40);
        auto* overlay = new CrtOverlay(Qt::green, 3, &window);
        overlay->setGeometry(window.rect());
        overlay->raise();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // childAt() skips widgets that are transparent for mouse events, so it finds the button
        // although the overlay was raised above it.
        QCOMPARE(window.childAt(QPoint(70, 60)), button);
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::mouseClick(window.childAt(QPoint(70, 60)), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(overlay->focusPolicy(), Qt::NoFocus);
    }
};

QTEST_MAIN(TestCrtOverlay)
#include "test_crt_overlay.moc"

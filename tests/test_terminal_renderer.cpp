#include "core/theme/quillfen_terminal_theme.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_renderer.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace tarvik;

// Rows painted into an image, checked by the colours of cell centres.
class TestTerminalRenderer : public QObject {
    Q_OBJECT

    std::unique_ptr<TerminalEmulator> e;
    TerminalRenderer r;
    TerminalTheme theme;

    QImage paint(bool focused, const TerminalSelection& selection)
    {
        const QSizeF cell = r.cellSize();
        QImage img(qCeil(cell.width() * e->columns()), qCeil(cell.height() * e->visibleRows()), QImage::Format_RGB32);
        img.fill(theme.background);
        QPainter p(&img);
        for (int row = 0; row < e->visibleRows(); ++row)
            r.paintRow(p, *e, e->scrollbackSize() + row, row, theme, focused, selection);
        return img;
    }
    QColor at(const QImage& img, int row, int col, double fx = 0.5, double fy = 0.5) const
    {
        const QSizeF cell = r.cellSize();
        return img.pixelColor(int((col + fx) * cell.width()), int((row + fy) * cell.height()));
    }

private Q_SLOTS:
    void init()
    {
        e = std::make_unique<TerminalEmulator>([](const QByteArray&) {}, [](int, int, int, int) {},
                                               [](const QString&) {});
        e->resize(10, 3);
        theme = QuillfenTerminalTheme::terminalTheme();
        r.setFontSize(14.0);
    }

    void cellSizeFollowsTheFont()
    {
        const QSizeF small = r.cellSize();
        r.setFontSize(28.0);
        QVERIFY(r.cellSize().height() > small.height() * 1.8);
        QVERIFY(r.cellSize().width() > small.width() * 1.8);
    }

    // Background colours fill whole cells; reverse video swaps them.
    void backgroundsAndReverse()
    {
        e->writeBytes("\x1b[41m  \x1b[0m\x1b[7m \x1b[0m");
        e->writeBytes("\x1b[3;10H"); // cursor out of the way
        const QImage img = paint(true, TerminalSelection());
        QCOMPARE(at(img, 0, 0), theme.ansi[1]);
        QCOMPARE(at(img, 0, 1, 0.95, 0.95), theme.ansi[1]);
        QCOMPARE(at(img, 0, 2), theme.foreground);
        QCOMPARE(at(img, 0, 3), theme.background);
    }

    // A focused cursor is a block in the cursor colour; unfocused, an outline
    // with the cell's own background inside.
    void cursorBlockOrOutline()
    {
        e->writeBytes("\x1b[2;5H");
        QCOMPARE(at(paint(true, TerminalSelection()), 1, 4), theme.cursor);
        const QImage outline = paint(false, TerminalSelection());
        QCOMPARE(at(outline, 1, 4), theme.background);
        QCOMPARE(at(outline, 1, 4, 0.5, 0.02), theme.cursor);
    }

    // Selected cells are tinted, the rest not.
    void selectionIsTinted()
    {
        e->writeBytes("\x1b[3;10H");
        TerminalSelection s;
        const int top = e->scrollbackSize();
        s.select({top, 2}, {top, 5});
        const QImage img = paint(true, s);
        QVERIFY(at(img, 0, 3) != theme.background);
        QCOMPARE(at(img, 0, 1), theme.background);
        QCOMPARE(at(img, 0, 5), theme.background);
    }

    // Text puts ink in its cell in the foreground colour.
    void textIsDrawnInItsCell()
    {
        e->writeBytes("\x1b[32m#\x1b[3;10H");
        const QImage img = paint(true, TerminalSelection());
        bool ink = false;
        const QSizeF cell = r.cellSize();
        for (int y = 0; y < int(cell.height()); ++y)
            for (int x = 0; x < int(cell.width()); ++x)
                ink = ink || img.pixelColor(x, y) != theme.background;
        QVERIFY(ink);
        QCOMPARE(at(img, 0, 1), theme.background);
    }
};

QTEST_MAIN(TestTerminalRenderer)
#include "test_terminal_renderer.moc"

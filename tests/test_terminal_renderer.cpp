#include "core/theme/quillfen_terminal_theme.h"
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_metrics.h"
#include "features/terminal/presentation/terminal_renderer.h"

#include <QFontMetricsF>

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
        // As the view does: the base colour first.
        img.fill(e->reverseScreen() ? theme.foreground : theme.background);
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

    // Reverse-screen mode (CSI ?5 h) swaps the colours of every cell once:
    // plain cells show the foreground as their background, reverse-video
    // cells show as plain ones; a coloured background swaps with the text.
    void reverseScreenMode()
    {
        e->writeBytes("\x1b[?5h\x1b[7mR\x1b[0m\x1b[41m \x1b[0m");
        e->writeBytes("\x1b[3;10H");
        QVERIFY(e->reverseScreen());
        const QImage img = paint(true, TerminalSelection());
        QCOMPARE(at(img, 0, 0, 0.05, 0.05), theme.background);
        QCOMPARE(at(img, 0, 1), theme.foreground);
        QCOMPARE(at(img, 0, 4), theme.foreground);
        QCOMPARE(at(img, 1, 0), theme.foreground);
        e->writeBytes("\x1b[?5l");
        const QImage normal = paint(true, TerminalSelection());
        QCOMPARE(at(normal, 0, 0, 0.05, 0.05), theme.foreground);
        QCOMPARE(at(normal, 0, 4), theme.background);
    }

    // Characters the primary face lacks (CJK, Greek, a combining accent)
    // are shaped once and kept; they must look exactly as the text drawn
    // through the font's fallback chain, every time they are painted.
    void fallbackCharactersLookAsDrawnText()
    {
        e->resize(12, 2);
        e->write(QStringLiteral("\u4E2D\u03A9e\u0301\u00DF"));
        e->writeBytes("\x1b[2;12H");
        const QSizeF cell = r.cellSize();
        QImage expected(qCeil(cell.width() * 12), qCeil(cell.height() * 2), QImage::Format_RGB32);
        expected.fill(theme.background);
        {
            QPainter p(&expected);
            const QFont font = terminalFont(14.0);
            const QFontMetricsF fm(font);
            const double baseline = (cell.height() - (fm.ascent() + fm.descent())) / 2.0 + fm.ascent();
            p.setFont(font);
            p.setPen(resolveTerminalColor(TerminalColor{}, true, false, theme));
            const QStringList texts = {QStringLiteral("\u4E2D"), QStringLiteral("\u03A9"), QStringLiteral("e\u0301"),
                                       QStringLiteral("\u00DF")};
            const int cols[] = {0, 2, 3, 4};
            for (int i = 0; i < texts.size(); ++i)
                p.drawText(QPointF(cols[i] * cell.width(), baseline), texts[i]);
        }
        for (int pass = 0; pass < 2; ++pass) {
            const QImage got = paint(true, TerminalSelection());
            QCOMPARE(got.copy(0, 0, got.width(), qCeil(cell.height())),
                     expected.copy(0, 0, got.width(), qCeil(cell.height())));
        }
        // Drawn at all (not an empty cell).
        const QImage img = paint(true, TerminalSelection());
        bool inked = false;
        for (int y = 0; y < qCeil(cell.height()) && !inked; ++y)
            for (int x = 0; x < qCeil(cell.width() * 2) && !inked; ++x)
                inked = img.pixelColor(x, y) != theme.background;
        QVERIFY(inked);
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

    // Blocks and box lines made of several cells are unbroken: no pixel
    // column (or row) between cells is left out, also with a fractional
    // cell width.
    void blocksAndLinesHaveNoSeams_data()
    {
        QTest::addColumn<double>("fontSize");
        QTest::newRow("14") << 14.0;
        QTest::newRow("13.3") << 13.3;
        QTest::newRow("21") << 21.0;
    }
    void blocksAndLinesHaveNoSeams()
    {
        QFETCH(double, fontSize);
        r.setFontSize(fontSize);
        e->resize(10, 4);
        // Row 0: full blocks; row 1: a light line; rows 1-3 col 8: a vertical
        // line through a cross; row 3: a double line; col 9: upper halves.
        e->writeBytes("\x1b[H\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88"
                      "\x1b[2;1H\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
                      "\x1b[2;9H\xe2\x94\x82\x1b[3;9H\xe2\x94\xbc\x1b[4;9H\xe2\x94\x82"
                      "\x1b[4;1H\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90"
                      "\x1b[1;10H\xe2\x96\x80\x1b[4;8H");
        const QImage img = paint(true, TerminalSelection());
        const QSizeF cell = r.cellSize();
        auto rowTop = [&](int row) { return int(std::lround(row * cell.height())); };
        auto colLeft = [&](int col) { return int(std::round(col * cell.width())); };
        const QColor fg = theme.foreground;
        // Full blocks: every pixel of the five cells.
        for (int y = rowTop(0); y < rowTop(1); ++y)
            for (int x = 0; x < colLeft(5); ++x)
                QVERIFY2(img.pixelColor(x, y) == fg, qPrintable(QStringLiteral("block gap at %1,%2").arg(x).arg(y)));
        // The light line: one pixel row painted across all five cells.
        bool unbroken = false;
        for (int y = rowTop(1); y < rowTop(2) && !unbroken; ++y) {
            bool all = true;
            for (int x = 0; x < colLeft(5) && all; ++x)
                all = img.pixelColor(x, y) == fg;
            unbroken = all;
        }
        QVERIFY(unbroken);
        // The vertical line through three rows, the cross included.
        unbroken = false;
        for (int x = colLeft(8); x < colLeft(9) && !unbroken; ++x) {
            bool all = true;
            for (int y = rowTop(1); y < rowTop(4) && all; ++y)
                all = img.pixelColor(x, y) == fg;
            unbroken = all;
        }
        QVERIFY(unbroken);
        // The double line: two unbroken lines with background between.
        int lines = 0;
        for (int y = rowTop(3); y < rowTop(4); ++y) {
            bool all = true;
            for (int x = 0; x < colLeft(3) && all; ++x)
                all = img.pixelColor(x, y) == fg;
            if (all && (y == rowTop(3) || img.pixelColor(0, y - 1) != fg))
                ++lines;
        }
        QCOMPARE(lines, 2);
        // Upper half block: ink above the middle, none below.
        QCOMPARE(img.pixelColor(colLeft(9) + 1, rowTop(0) + 1), fg);
        QCOMPARE(img.pixelColor(colLeft(9) + 1, rowTop(1) - 1), theme.background);
    }

    // Every box-drawing and block character paints inside its own cell.
    void everyShapeStaysInItsCell()
    {
        e->resize(3, 3);
        for (char32_t ch = 0x2500; ch <= 0x259F; ++ch) {
            e->writeBytes("\x1b[?25l\x1b[2J\x1b[2;2H" + QString::fromUcs4(&ch, 1).toUtf8());
            const QImage img = paint(false, TerminalSelection());
            const QSizeF cell = r.cellSize();
            const QRect inside(int(std::round(cell.width())), int(std::lround(cell.height())),
                               int(std::round(2 * cell.width())) - int(std::round(cell.width())),
                               int(std::lround(2 * cell.height())) - int(std::lround(cell.height())));
            bool ink = false;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    if (img.pixelColor(x, y) == theme.background)
                        continue;
                    QVERIFY2(inside.contains(x, y), qPrintable(QStringLiteral("U+%1 at %2,%3")
                                                                    .arg(uint(ch), 4, 16).arg(x).arg(y)));
                    ink = true;
                }
            QVERIFY2(ink, qPrintable(QStringLiteral("U+%1 drew nothing").arg(uint(ch), 4, 16)));
        }
    }
};

QTEST_MAIN(TestTerminalRenderer)
#include "test_terminal_renderer.moc"

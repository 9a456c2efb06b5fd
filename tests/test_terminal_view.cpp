/*
 * A real emulator and the widget showing it are driven with terminal output and synthetic input,
 * then checked through the bytes sent, the grid size, the scroll position and the selected text.
 * View tests call make() first, which rebuilds both objects and routes the emulator's callbacks
 * into m_sent and m_resizes. Output enters through the emulator, while keys, mouse and wheel enter
 * through the view. The colour, font and sizing tests need no view and call the functions
 * directly.
 */
#include "core/platform/clipboard_service.h"
#include "core/theme/app_palette.h"
#include "features/terminal/domain/terminal_settings.h"
#include "features/terminal/presentation/terminal_colors.h"
#include "features/terminal/presentation/terminal_metrics.h"
#include "features/terminal/presentation/terminal_view.h"
#include "test_support.h"

#include <QApplication>
#include <QScrollBar>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QWheelEvent>
#include <QtMath>

using namespace tarvik;
using namespace tarvik::test;

class TestTerminalView : public QObject {
    Q_OBJECT

    QByteArray m_sent;
    // One {columns, rows} pair for a resize callback; its last two arguments are ignored.
    QList<QList<int>> m_resizes;
    // Declared before m_view, which is built on a raw pointer to it: members are destroyed in
    // reverse order, so at the end of the run the view goes first.
    std::unique_ptr<TerminalEmulator> m_emu;
    std::unique_ptr<TerminalView> m_view;
    std::shared_ptr<FakeClipboardService> m_clipboard;

    void make()
    {
        resetServices(std::nullopt);
        m_clipboard = fakeClipboard();
        // Qt Test runs the slots on one fixture object, so bytes and sizes recorded by an earlier
        // test would otherwise still be here.
        m_sent.clear();
        m_resizes.clear();
        m_emu = std::make_unique<TerminalEmulator>([this](const QByteArray& b) { m_sent += b; },
                                                   [this](int c, int r, int, int) {
                                                       m_resizes << QList<int>{c, r};
                                                   },
                                                   [](const QString&) {});
        m_view = std::make_unique<TerminalView>(m_emu.get());
    }

private Q_SLOTS:
    void xtermColourTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QColor>("rgb");
        QTest::newRow("16 black") << 16 << QColor(0, 0, 0);
        QTest::newRow("196 red") << 196 << QColor(255, 0, 0);
        // 67 - 16 = 51 = 1 × 36 + 2 × 6 + 3, so the cube levels are 1, 2 and 3. A level n above
        // zero is 55 + 40n, which gives 95, 135 and 175.
        QTest::newRow("67") << 67 << QColor(95, 135, 175);
        QTest::newRow("231 white") << 231 << QColor(255, 255, 255);
        QTest::newRow("232 first grey") << 232 << QColor(8, 8, 8);
        // The greys rise by 10 from 8 at index 232, so 255 gives 8 + 23 × 10 = 238.
        QTest::newRow("255 last grey") << 255 << QColor(238, 238, 238);
    }
    void xtermColourTable()
    {
        QFETCH(int, index);
        QFETCH(QColor, rgb);
        QCOMPARE(QColor(xterm256(index)), rgb);
        // A cell written with that colour resolves to it in any theme.
        TerminalEmulator e({}, {}, {});
        // SGR 38;5;n picks the foreground from the 256-colour table, so the index travels through
        // the parser and the cell before it is resolved.
        e.write(QStringLiteral("\x1b[38;5;%1mX").arg(index));
        TerminalLine line;
        e.readLine(0, line);
        QCOMPARE(resolveTerminalColor(line[0].fg, true, false, QuillfenTerminalTheme::terminalTheme()), rgb);
    }

    void themeFollowsThePalette()
    {
        AppColors::activate(AppThemeChoice::crtGreen);
        TerminalTheme t = QuillfenTerminalTheme::terminalTheme();
        QCOMPARE(t.background, QColor(QRgb(0xFF050C06)));
        QCOMPARE(t.cursor, QColor(QRgb(0xFF33E06E)));
        QCOMPARE(t.ansi[12], QColor(QRgb(0xFF8AC0EE)));
        // 0x28 is 40 of 255: the selection is translucent, so what lies beneath shows through.
        QCOMPARE(t.selection.alpha(), 0x28);
        AppColors::activate(AppThemeChoice::classic);
        // Fetched again because t still holds the values taken under the green palette.
        t = QuillfenTerminalTheme::terminalTheme();
        QCOMPARE(t.foreground, QColor(QRgb(0xFFEAE8DF)));
        // Bold text in a normal colour is drawn bright; default colours come
        // from the theme.
        TerminalColor red{TerminalColor::indexed, 1};
        // Index 1 plus 8 is the bright entry 9. The second argument tells foreground from
        // background: the next check passes false there and stays at entry 1 although bold is set.
        QCOMPARE(resolveTerminalColor(red, true, true, t), t.ansi[9]);
        QCOMPARE(resolveTerminalColor(red, false, true, t), t.ansi[1]);
        QCOMPARE(resolveTerminalColor(TerminalColor{}, false, false, t), t.background);
    }

    // Letters, digits and symbols come from one fixed-pitch face, never from
    // the colour-emoji face that happens to hold digits and '*'.
    void terminalFontIsOneFixedPitchFace()
    {
        const QFont f = terminalFont(14.0);
        const QFontInfo info(f);
        QCOMPARE(info.family(), terminalPrimaryFamily());
        QVERIFY2(!info.family().contains(QLatin1String("Emoji")), qPrintable(info.family()));
        QVERIFY(isUsableTerminalFace(info.family()));
        const QRawFont raw = QRawFont::fromFont(f);
        // The raw font is the face really loaded, so a silent substitution by the font system
        // would show up here.
        QCOMPARE(raw.familyName(), info.family());
        const QFontMetricsF fm(f);
        const double m = fm.horizontalAdvance(QLatin1Char('M'));
        // Equal advances keep columns aligned; the digits, '*' and '#' are included because emoji
        // fonts carry them too.
        for (QChar c : QStringLiteral("0123456789*#lib"))
            QCOMPARE(fm.horizontalAdvance(c), m);
        QVERIFY(!isUsableTerminalFace(QStringLiteral("Noto Color Emoji")));
        // A generic alias, which the system maps to some real family, is refused as a face name.
        QVERIFY(!isUsableTerminalFace(QStringLiteral("monospace")));
    }

    void sizingRules()
    {
        // 60 cells of 16.8 need 1008 pixels but only 900 are there, so the base size 14 shrinks by
        // 900 / 1008 to 12.5.
        QCOMPARE(pc43FontSizeForCell(QSizeF(8, 16.8), 900, 1280), 14.0 * (900.0 / (60 * 16.8)));
        QVERIFY(qAbs(pc43FontSizeForCell(QSizeF(8, 16.8), 900, 1280) - 12.5) < 0.01);
        // The same formula would give about 1.4 here and about 139 in the next check; the results
        // stop at 6 and 32.
        QCOMPARE(pc43FontSizeForCell(QSizeF(8, 16.8), 100, 100), 6.0);
        QCOMPARE(pc43FontSizeForCell(QSizeF(8, 16.8), 10000, 10000), 32.0);
        // 20.3 is 14 × 1.45. The same factor would turn 24 into 34.8, which the upper limit cuts
        // to 32.
        QVERIFY(qAbs(zoomedFontSize(14) - 20.3) < 1e-9);
        QCOMPARE(zoomedFontSize(24), 32.0);
        // Both sides are below the minimum and get raised; the larger grid in the next check
        // passes unchanged.
        QCOMPARE(ptySizeFor(60, 20, 80, 24), (PtySize{80, 24}));
        QCOMPARE(ptySizeFor(120, 40, 80, 24), (PtySize{120, 40}));
        const QSizeF cell = measureCellSize(14);
        // The width depends on the installed font, so only a range is checked, while the height is
        // fixed at 1.2 times the font size.
        QVERIFY(cell.width() > 5 && cell.width() < 12);
        QCOMPARE(cell.height(), 14 * 1.2);
        QCOMPARE(measureCellSize(14, 2.0).height(), 28 * 1.2);
    }

    void viewLaysOutWholeCells()
    {
        make();
        const QSizeF cell = m_view->cellSize();
        // The extra 3 and 2 pixels are less than a cell and must not add a column or a row.
        m_view->resize(qCeil(100 * cell.width()) + 3, qCeil(30 * cell.height()) + 2);
        m_view->show();
        QTRY_COMPARE(m_emu->columns(), 100);
        QCOMPARE(m_emu->visibleRows(), 30);
        // Only the last report counts, as showing and resizing may pass through other sizes first.
        QCOMPARE(m_resizes.last(), (QList<int>{100, 30}));
    }

    // A window narrower (or lower) than the minimum PTY size: the emulator
    // takes the minimum, the view shows what fits, pans to follow the cursor
    // and offers a scroll bar for the hidden columns; clicks land on the
    // cells shown.
    void aSmallWindowPansOverTheMinimumGrid()
    {
        make();
        m_view->setMinimumGrid(QSize(80, 24));
        const QSizeF cell = m_view->cellSize();
        // 61 columns fit, fewer than the minimum 80, while 30 rows exceed the minimum 24, so only
        // the horizontal direction has to pan.
        m_view->resize(qCeil(61 * cell.width()), qCeil(30 * cell.height()));
        m_view->show();
        QCOMPARE(m_emu->columns(), 80);
        QCOMPARE(m_view->shownGrid().width(), 61);
        QVERIFY(m_view->horizontalBar()->isVisible());
        // 80 columns less the 61 shown leaves 19 hidden.
        QCOMPARE(m_view->horizontalBar()->maximum(), 19);
        QCOMPARE(m_view->pan(), QPoint(0, 0));
        // Text that reaches the right edge: the view follows the cursor.
        m_emu->writeBytes(QByteArray(75, 'x'));
        // After 75 characters the cursor is at column 75, counted from 0. With 61 columns shown,
        // the pan must be 15 for the last one, 15 + 60, to be the cursor's.
        QTRY_COMPARE(m_view->pan().x(), 75 - 61 + 1);
        QCOMPARE(m_view->horizontalBar()->value(), m_view->pan().x());
        // The user scrolls back; the cursor did not move, so it stays.
        m_view->horizontalBar()->setValue(0);
        QCOMPARE(m_view->pan().x(), 0);
        // Gives a delayed update time to run, so a view that jumped back to the cursor on its own
        // would be caught.
        QTest::qWait(40);
        QCOMPARE(m_view->pan().x(), 0);
        // A selection by mouse is in screen columns, whatever the pan.
        m_view->horizontalBar()->setValue(10);
        m_emu->writeBytes("\r\n0123456789abcdefghij");
        QTest::qWait(40);
        QCOMPARE(m_view->pan().x(), 10); // the cursor (column 20) is in sight
        const int y = qRound(m_emu->cursorRow() * cell.height() + cell.height() / 2);
        // Pixel 1 lies in the first shown cell, which at pan 10 is column 10, the 'a'. The drag
        // ends in column 15, which is not included, leaving columns 10 to 14.
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, QPoint(1, y));
        QTest::mouseMove(m_view.get(), QPoint(qRound(5 * cell.width()) + 1, y));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, QPoint(qRound(5 * cell.width()) + 1, y));
        QCOMPARE(m_view->selectedText(), QStringLiteral("abcde"));
        // A window wide enough: no bar, no pan.
        m_view->resize(qCeil(100 * cell.width()), qCeil(30 * cell.height()));
        QCOMPARE(m_emu->columns(), 100);
        QVERIFY(!m_view->horizontalBar()->isVisible());
        QCOMPARE(m_view->pan(), QPoint(0, 0));
        // Too few rows: the emulator keeps 24 and the cursor's row is shown.
        m_view->resize(qCeil(100 * cell.width()), qCeil(10 * cell.height()));
        QCOMPARE(m_emu->visibleRows(), 24);
        // The escape counts rows from 1, so row 20 is index 19, the one that must fall inside the
        // shown range below.
        m_emu->writeBytes("\x1b[20;1Hbottom");
        QTRY_VERIFY(m_view->pan().y() <= 19 && m_view->pan().y() + m_view->shownGrid().height() > 19);
    }

    void keysGoToTheRemoteNotTheWindow()
    {
        make();
        m_view->resize(400, 300);
        m_view->show();
        // Key focus needs an active window, so the test waits for activation before it sets the
        // focus and types.
        QApplication::setActiveWindow(m_view.get());
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        m_view->setFocus();
        // Qt normally uses Tab to move the focus on; here it must arrive as a byte, and the focus
        // check at the end confirms the view kept it.
        QTest::keyClick(m_view.get(), Qt::Key_Tab);
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(m_view.get(), Qt::Key_B, Qt::AltModifier);
        QTest::keyClicks(m_view.get(), QStringLiteral("ls"));
        QTest::keyClick(m_view.get(), Qt::Key_Up);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        // Ctrl+C is byte 3 and Alt puts an ESC before the letter. The literal is split because B
        // is a hex digit and would otherwise be read as part of \x1b.
        QCOMPARE(m_sent,
                 QByteArray("\t\x1b\x03\x1b"
                            "Bls\x1b[A\r"));
        QVERIFY(m_view->hasFocus());
    }

    void copyAndPaste()
    {
        make();
        m_view->resize(400, 300);
        m_view->show();
        m_emu->write(QStringLiteral("hello world\r\nsecond"));
        // Arguments run line, column, line, column, with the end column left out: from column 6 of
        // the first line up to the first three letters of the second.
        m_view->selectAbsolute(0, 6, 1, 3);
        QCOMPARE(m_view->selectedText(), QStringLiteral("world\nsec"));
        QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_clipboard->lastText, QStringLiteral("world\nsec"));
        // With Shift held, Ctrl+C copies and must not also send the interrupt byte.
        QVERIFY(m_sent.isEmpty());
        // Turns on bracketed paste, so pasted text is wrapped in start and end markers.
        m_emu->write(QStringLiteral("\x1b[?2004h"));
        m_clipboard->lastText = QStringLiteral("echo \x1b[201~x");
        QTest::keyClick(m_view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        // The end marker inside the text loses its ESC and arrives as plain characters; left
        // whole, it would close the paste early and the rest would count as typed.
        QCOMPARE(m_sent, QByteArray("\x1b[200~echo [201~x\x1b[201~"));
    }

    // Desktop terminal habits: a drag, a double click (word) and a triple
    // click (line) fill the primary selection; the middle button pastes it
    // through the same paste safety; typing clears the highlight.
    void selectionHabits()
    {
        make();
        m_view->resize(400, 300);
        m_view->show();
        m_emu->write(QStringLiteral("hello world again\r\nsecond"));
        const QSizeF cell = m_view->cellSize();
        // Aims at the middle of a cell, so rounding cannot push a click into a neighbour.
        auto at = [&](int col, int row) {
            return QPoint(qRound((col + 0.5) * cell.width()), qRound((row + 0.5) * cell.height()));
        };
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, at(0, 0));
        QTest::mouseMove(m_view.get(), at(5, 0));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, at(5, 0));
        QCOMPARE(m_clipboard->selection, QStringLiteral("hello"));
        QCOMPARE(m_clipboard->lastText, QString()); // the clipboard is only for Copy

        // Column 8 is inside "world", which covers columns 6 to 10.
        QTest::mouseDClick(m_view.get(), Qt::LeftButton, {}, at(8, 0));
        QCOMPARE(m_clipboard->selection, QStringLiteral("world"));
        // A press on the same cell straight after the double click counts as the third click, so
        // nothing slow may come between them.
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, at(8, 0));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, at(8, 0));
        QCOMPARE(m_clipboard->selection, QStringLiteral("hello world again"));
        QVERIFY(m_view->hasSelection());

        m_emu->write(QStringLiteral("\x1b[?2004h"));
        // Replaces the primary selection while the line stays highlighted, so the paste below
        // shows that the button reads the clipboard service and not the highlight.
        m_clipboard->selection = QStringLiteral("ls \x1b[201~; rm");
        m_sent.clear();
        QTest::mouseClick(m_view.get(), Qt::MiddleButton, {}, at(1, 1));
        QCOMPARE(m_sent, QByteArray("\x1b[200~ls [201~; rm\x1b[201~"));

        QVERIFY(m_view->hasSelection());
        QTest::keyClick(m_view.get(), Qt::Key_A);
        QVERIFY(!m_view->hasSelection());
    }

    void wheelScrollsBackAndTypingReturns()
    {
        make();
        m_view->resize(400, 200);
        m_view->show();
        QString text;
        for (int i = 0; i < 100; ++i)
            text += QStringLiteral("l%1\r\n").arg(i);
        m_emu->write(text);
        // An angle delta of 120 is one notch of an ordinary wheel, and one notch moves three
        // lines.
        QWheelEvent up(QPointF(10, 10), m_view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view.get(), &up);
        QCOMPARE(m_view->scrollOffset(), 3);
        // New output keeps the history in place.
        m_emu->write(QStringLiteral("more\r\n"));
        // The offset counts from the bottom, so one new line must raise it from 3 to 4 for the
        // same text to stay in sight.
        QCOMPARE(m_view->scrollOffset(), 4);
        QTest::keyClick(m_view.get(), Qt::Key_A);
        QCOMPARE(m_view->scrollOffset(), 0);
    }

    // Small wheel deltas add up instead of being dropped; a touchpad's pixel
    // deltas scroll by cell heights; one notch in a program that asked for
    // the mouse is one wheel report.
    void smoothWheelsAndTouchpadsAccumulate()
    {
        make();
        m_view->resize(400, 200);
        m_view->show();
        QString text;
        for (int i = 0; i < 100; ++i)
            text += QStringLiteral("l%1\r\n").arg(i);
        m_emu->write(text);
        auto wheel = [this](QPoint pixels, QPoint angle) {
            QWheelEvent e(QPointF(10, 10), m_view->mapToGlobal(QPointF(10, 10)), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(m_view.get(), &e);
        };
        for (int i = 0; i < 8; ++i)
            wheel(QPoint(), QPoint(0, 15)); // a high-resolution wheel: 8 × 15 = one notch
        QCOMPARE(m_view->scrollOffset(), 3);
        const int cell = qCeil(m_view->cellSize().height());
        // With a cell rounded up to 17 pixels, for example, four steps of 9 make 36, two whole
        // rows of 16.8, so the offset goes from 3 to 5. One step alone is less than a row.
        for (int i = 0; i < 4; ++i)
            wheel(QPoint(0, cell / 2 + 1), QPoint(0, 5));
        QCOMPARE(m_view->scrollOffset(), 5);
        m_view->scrollToBottom();
        // Mode 1000 asks for button reports and 1006 for their SGR form, in which 64 is the wheel
        // turned up.
        m_emu->write(QStringLiteral("\x1b[?1000h\x1b[?1006h"));
        m_sent.clear();
        wheel(QPoint(), QPoint(0, 120));
        QCOMPARE(m_sent.count("\x1b[<64;"), 1);
    }

    void wheelOnTheAlternateScreenSendsArrows()
    {
        make();
        m_view->resize(400, 200);
        m_view->show();
        // The alternate screen keeps no history to scroll, so a notch becomes three Down arrows
        // for the program and the offset stays 0.
        m_emu->write(QStringLiteral("\x1b[?1049h"));
        QWheelEvent down(QPointF(10, 10), m_view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view.get(), &down);
        QCOMPARE(m_sent, QByteArray("\x1b[B\x1b[B\x1b[B"));
        QCOMPARE(m_view->scrollOffset(), 0);
    }

    void hardwareKeysOnlyTurnsInputMethodsOff()
    {
        make();
        QVERIFY(m_view->testAttribute(Qt::WA_InputMethodEnabled));
        m_view->setHardwareKeysOnly(true);
        QVERIFY(!m_view->testAttribute(Qt::WA_InputMethodEnabled));
        // Turning input methods off must leave the text pointer in place.
        QCOMPARE(m_view->cursor().shape(), Qt::IBeamCursor);
    }

    void paintsWithoutCrashingAfterAFlood()
    {
        make();
        m_view->resize(800, 480);
        m_view->show();
        QByteArray flood;
        for (int i = 0; i < 5000; ++i)
            flood +=
                "\x1b[3" + QByteArray::number(i % 8) + "mcolour \xE4\xB8\xAD line " + QByteArray::number(i) + "\r\n";
        // The three high bytes are one wide character in UTF-8, fed as raw bytes so that decoding
        // is part of the load.
        m_emu->writeBytes(flood);
        QImage img(m_view->size(), QImage::Format_ARGB32);
        // Draws straight into the image, so painting happens here without waiting for a paint
        // event.
        m_view->render(&img);
        // The last line break leaves an empty line at the end, so the final text, number 4999, is
        // one line above it.
        QCOMPARE(m_emu->lineText(m_emu->lineCount() - 2), QStringLiteral("colour \u4E2D line 4999"));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestTerminalView)
#include "test_terminal_view.moc"

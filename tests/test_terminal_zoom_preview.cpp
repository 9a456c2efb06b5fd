/*
 * Checks how the preview divides a terminal's screen into the current entry and the recent lines
 * before it, and how it fits both into a fixed panel. Each test writes text into a new emulator.
 * The division is asked for directly through static calls, while the figures about the fit
 * describe the last painting and are therefore read after render().
 */
#include "features/terminal/domain/terminal_emulator.h"
#include "features/terminal/presentation/terminal_zoom_preview.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace tarvik;

class TestTerminalZoomPreview : public QObject {
    Q_OBJECT
    static std::unique_ptr<TerminalEmulator> emu()
    {
        return std::make_unique<TerminalEmulator>(nullptr, nullptr, nullptr);
    }

private Q_SLOTS:
    void freshEmulator()
    {
        auto e = emu();
        QCOMPARE(TerminalZoomPreview::currentEntry(*e), QString());
        QVERIFY(TerminalZoomPreview::recentLines(*e).isEmpty());
        TerminalZoomPreview preview(e.get());
        preview.resize(500, 210);
        // render() paints straight into the image, so the widget never has to be shown.
        QImage img(preview.size(), QImage::Format_ARGB32);
        preview.render(&img); // "Waiting for terminal input…" path
        QCOMPARE(preview.lastShownRecentLines(), 0);
        QVERIFY(preview.lastEntryBottom() > 0);
        // The entry must end at least 8 pixels above the lower edge: at 202 or less.
        QVERIFY(preview.lastEntryBottom() <= 210 - 8);
    }

    // Six recent lines and an entry that wraps: the entry stays whole inside
    // the 210-pixel panel and the oldest recent lines give way.
    void wrappingEntryIsAlwaysVisible()
    {
        auto e = emu();
        QString text;
        for (int i = 0; i < 10; ++i)
            text += QStringLiteral("output line %1\r\n").arg(i);
        // With the prompt the entry is 72 characters long, too wide for one row of the panel.
        e->write(text + QStringLiteral("$ ") + QString(70, QLatin1Char('x')));
        QCOMPARE(TerminalZoomPreview::recentLines(*e).size(), 6);
        TerminalZoomPreview preview(e.get());
        preview.resize(500, 210);
        QImage img(preview.size(), QImage::Format_ARGB32);
        preview.render(&img);
        QVERIFY2(preview.lastEntryBottom() <= 210 - 8, qPrintable(QString::number(preview.lastEntryBottom())));
        // The wrapped entry pushes out at least one of the six lines, but not all of them.
        QVERIFY(preview.lastShownRecentLines() < 6);
        QVERIFY(preview.lastShownRecentLines() >= 1);
        // A short entry leaves room for every recent line that fits.
        auto short_ = emu();
        short_->write(QStringLiteral("a\r\nb\r\n$ "));
        TerminalZoomPreview second(short_.get());
        second.resize(500, 210);
        second.render(&img);
        QCOMPARE(second.lastShownRecentLines(), 2);
    }

    void promptAndBlankLines()
    {
        auto e = emu();
        // Blank lines are skipped, and the space after the prompt is trimmed from the entry.
        e->write(QStringLiteral("one\r\n\r\ntwo\r\n\r\n\r\nthree\r\n$ "));
        QCOMPARE(TerminalZoomPreview::currentEntry(*e), QStringLiteral("$"));
        QCOMPARE(TerminalZoomPreview::recentLines(*e), (QStringList{"one", "two", "three"}));
    }

    void onlyTheLastSixFromScrollback()
    {
        auto e = emu();
        QString text;
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("line %1\r\n").arg(i);
        e->write(text);
        QCOMPARE(TerminalZoomPreview::recentLines(*e),
                 (QStringList{"line 34", "line 35", "line 36", "line 37", "line 38", "line 39"}));
    }

    void followsTheAlternateScreen()
    {
        auto e = emu();
        // The sequences switch to the alternate screen, clear it and move to row 3. The cursor's
        // row becomes the entry, the blank row 2 is dropped, and "shell" from the main screen must
        // not appear.
        e->write(QStringLiteral("shell\r\n\x1b[?1049h\x1b[H\x1b[2Jtitle\x1b[3;1Hediting here"));
        QCOMPARE(TerminalZoomPreview::currentEntry(*e), QStringLiteral("editing here"));
        QCOMPARE(TerminalZoomPreview::recentLines(*e), QStringList{"title"});
    }
};

QTEST_MAIN(TestTerminalZoomPreview)
#include "test_terminal_zoom_preview.moc"

#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace tarvik {

class TerminalEmulator;

// Shown above the terminal while zoom is on: the last few non-empty lines
// above the cursor and the cursor's line, in large type. Follows the
// emulator's active buffer and redraws on each of its changes while shown.
class TerminalZoomPreview : public QWidget {
    Q_OBJECT
public:
    explicit TerminalZoomPreview(TerminalEmulator* emulator, QWidget* parent = nullptr);
    void setEmulator(TerminalEmulator* emulator);

    // The cursor line's text without trailing white space ("" when empty).
    static QString currentEntry(const TerminalEmulator& emulator);
    // Up to 6 non-empty lines above the cursor line, oldest first.
    static QStringList recentLines(const TerminalEmulator& emulator);

    QSize sizeHint() const override;

    // What the last paint drew: the bottom edge of the current entry and how
    // many recent lines made room for it.
    double lastEntryBottom() const { return m_lastEntryBottom; }
    int lastShownRecentLines() const { return m_lastShownRecent; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static int cursorLine(const TerminalEmulator& emulator);
    void listen(bool on);

    QPointer<TerminalEmulator> m_emulator;
    QMetaObject::Connection m_listener;
    double m_lastEntryBottom = 0;
    int m_lastShownRecent = 0;
};

} // namespace tarvik

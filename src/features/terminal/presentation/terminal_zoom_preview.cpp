/*
 * Paints a fixed-height panel that magnifies the line under a terminal's cursor, with the last few
 * non-blank lines above it in smaller type. The widget keeps no copy of the text: each paint reads
 * the emulator again through the static line helpers, so a repaint is all an update takes. It
 * listens to the emulator's change signal between its show and hide events, and swapping the
 * emulator keeps that listening state.
 */
#include "features/terminal/presentation/terminal_zoom_preview.h"

#include "core/util/text_trim.h"

#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "features/terminal/domain/terminal_emulator.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarvik {

namespace {

QFont labelFont(const QFont& base, bool spaced)
{
    QFont f = base;
    f.setPixelSize(10);
    f.setWeight(QFont::Bold);
    if (spaced)
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return f;
}
} // namespace

TerminalZoomPreview::TerminalZoomPreview(TerminalEmulator* emulator, QWidget* parent)
    : QWidget(parent),
      m_emulator(emulator)
{
    setObjectName(QStringLiteral("TerminalZoomPreview"));
    setMaximumHeight(210);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TerminalZoomPreview::setEmulator(TerminalEmulator* emulator)
{
    // Read before `listen(false)`, which clears the handle. The old emulator is disconnected while
    // `m_emulator` still points to it, and a hidden panel stays unconnected until its next show
    // event.
    const bool listening = bool(m_listener);
    listen(false);
    m_emulator = emulator;
    if (listening)
        listen(true);
    update();
}

void TerminalZoomPreview::listen(bool on)
{
    // Dropping any earlier connection first makes repeated calls harmless: two `listen(true)` in a
    // row still leave one connection, hence one update per change.
    if (m_listener) {
        disconnect(m_listener);
        m_listener = {};
    }
    if (on && m_emulator)
        m_listener = connect(m_emulator, &TerminalEmulator::changed, this, [this] {
            if (isVisible())
                update();
        });
}

void TerminalZoomPreview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    listen(true);
}

void TerminalZoomPreview::hideEvent(QHideEvent* event)
{
    listen(false);
    QWidget::hideEvent(event);
}

int TerminalZoomPreview::cursorLine(const TerminalEmulator& e)
{
    const int count = e.lineCount();
    if (count <= 0)
        return -1;
    return std::clamp(count - e.visibleRows() + e.cursorRow(), 0, count - 1);
}

QString TerminalZoomPreview::currentEntry(const TerminalEmulator& e)
{
    const int line = cursorLine(e);
    return line < 0 ? QString() : trimmedEnd(e.lineText(line));
}

QStringList TerminalZoomPreview::recentLines(const TerminalEmulator& e)
{
    QStringList out;
    const int line = cursorLine(e);
    // Walks up from just above the cursor and prepends, so the result reads oldest first. Blank
    // lines do not use up the six places, and a cursor line of -1 or 0 gives an empty list.
    for (int i = line - 1; i >= 0 && out.size() < 6; --i) {
        const QString text = trimmedEnd(e.lineText(i));
        if (!text.isEmpty())
            out.prepend(text);
    }
    return out;
}

QSize TerminalZoomPreview::sizeHint() const
{
    return QSize(400, 210);
}

void TerminalZoomPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withAlpha(AppColors::accent(), 0x59), 1));
    p.setBrush(AppColors::bgAlt());
    p.drawRoundedRect(frame, 10, 10);
    if (!m_emulator)
        return;

    const int left = 12;
    const int right = width() - 12;
    const int w = right - left;
    double y = 8;
    const QFont small = labelFont(font(), true);
    const QFontMetricsF sm(small);
    p.setFont(small);
    p.setPen(AppColors::accent());
    p.drawText(QPointF(left, y + sm.ascent()), QStringLiteral("ZOOMED TERMINAL"));
    p.setFont(labelFont(font(), false));
    p.setPen(AppColors::textMuted());
    p.drawText(QRectF(left, y, w, sm.height()), Qt::AlignRight | Qt::AlignTop, QStringLiteral("1.45\u00d7"));
    y += sm.height() + 6;
    p.setFont(small);
    p.drawText(QPointF(left, y + sm.ascent()), QStringLiteral("RECENT OUTPUT"));
    y += sm.height() + 2;

    QStringList recent = recentLines(*m_emulator);
    const QFont mono16 = AppTokens::monospaceFont(16);
    const QFontMetricsF m16(mono16);

    // The current entry is laid out first: it is always shown whole (at most
    // two lines), and the recent lines give up room, oldest first, to fit the
    // panel's height.
    const QString entry = currentEntry(*m_emulator);
    const QString text =
        entry.isEmpty() ? QStringLiteral("Waiting for terminal input\u2026") : entry + QStringLiteral("\u258c");
    const QFont mono24 = AppTokens::monospaceFont(24);
    const QFontMetricsF m24(mono24);
    const double lineHeight = 24 * 1.15;
    QTextLayout layout(text, mono24);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < 2) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        // The width decides where the line breaks, so it must be set before the start and length
        // are read.
        l.setLineWidth(w);
        lines << text.mid(l.textStart(), l.textLength());
        consumed = l.textStart() + l.textLength();
    }
    layout.endLayout();
    // Text is left over after two lines. The `mid` offset reduces to `consumed` minus the last
    // line's length, which is where that line starts: with 100 characters and 30 per line, it is
    // 60 - 30 = 30, and everything from there is elided to one line.
    if (!lines.isEmpty() && consumed < text.size())
        lines.last() =
            m24.elidedText(text.mid(text.size() - (text.size() - consumed) - lines.last().size()), Qt::ElideRight, w);

    const double entryBlock = sm.height() + 2 + lines.size() * lineHeight;
    // Must equal the gaps added around the separator line below, or the entry would no longer fit
    // the height reserved for it.
    const double divider = 4 + 5;
    const double room = height() - 8 - y - entryBlock;
    // With 100 pixels of room and 21-pixel lines, (100 - 9) / 21 rounds down to 4, so six recent
    // lines lose their two oldest. Negative room clamps to none.
    qsizetype fit = recent.isEmpty() ? 0 : static_cast<qsizetype>(std::floor((room - divider) / m16.height()));
    fit = std::clamp<qsizetype>(fit, 0, recent.size());
    recent = recent.mid(recent.size() - fit);

    p.setFont(mono16);
    p.setPen(AppColors::textMuted());
    for (const QString& line : recent) {
        p.drawText(QPointF(left, y + m16.ascent()), m16.elidedText(line, Qt::ElideRight, w));
        y += m16.height();
    }
    if (!recent.isEmpty()) {
        y += 4;
        p.setPen(QPen(AppColors::border(), 1));
        p.drawLine(QPointF(left, y), QPointF(right, y));
        y += 5;
    }
    p.setFont(small);
    p.setPen(AppColors::accent());
    p.drawText(QPointF(left, y + sm.ascent()), QStringLiteral("CURRENT ENTRY"));
    y += sm.height() + 2;

    p.setFont(mono24);
    p.setPen(AppColors::text());
    // Records what this paint laid out; a paint without an emulator returns earlier and leaves
    // both values as they were.
    m_lastEntryBottom = y + lines.size() * lineHeight;
    m_lastShownRecent = static_cast<int>(recent.size());
    for (const QString& l : lines) {
        p.drawText(QPointF(left, y + (lineHeight - m24.height()) / 2 + m24.ascent()), l);
        y += lineHeight;
    }
}

} // namespace tarvik

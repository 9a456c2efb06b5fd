/*
 * Shows plain text in a read-only editor that grows to its full height, and holds long text back
 * behind a button. A new text, a change of document size or a resize leads to fitHeight, which
 * wraps the document at the viewport width and fixes the widget's height; the size hints then
 * report that height to the layout. LongText keeps the complete string but starts with a prefix in
 * such a widget, and showAll swaps that once for a scrolling box.
 */
#include "core/presentation/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarvik {

SelectableText::SelectableText(const QString& text, QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selecting by mouse only: a paragraph of an answer is no Tab stop.
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // A widget's own sheet wins over the application's, whose QTextEdit rule would give each
    // paragraph a fill, a border and 12px of padding.
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; padding: 0; }"));
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &SelectableText::fitHeight);
    setText(text);
}

void SelectableText::setText(const QString& text)
{
    setPlainText(text);
    fitHeight();
}

QSize SelectableText::sizeHint() const
{
    return {QTextEdit::sizeHint().width(), height()};
}

QSize SelectableText::minimumSizeHint() const
{
    // Any width will do: the text wraps to it.
    return {24, height()};
}

void SelectableText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void SelectableText::fitHeight()
{
    // The wrap width has to be set before the size is read, because the height follows from the
    // wrapping.
    document()->setTextWidth(viewport()->width());
    // Rounded up so that a fractional last line is not cut: 37.2 becomes 38.
    const int h = static_cast<int>(std::ceil(document()->size().height())) + frameWidth() * 2;
    if (h != height()) {
        setFixedHeight(std::max(h, fontMetrics().height()));
        updateGeometry();
    }
}

LongText::LongText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    // Exactly 2000 characters are still shown whole, with no button; 2001 give the first 2000, an
    // ellipsis and the button.
    if (text.size() <= shownCharacters) {
        m_part = new SelectableText(text, this);
        col->addWidget(m_part);
        return;
    }
    m_part = new SelectableText(text.left(shownCharacters) + QStringLiteral("\u2026"), this);
    col->addWidget(m_part);
    auto* more = new QPushButton(QStringLiteral("Show all (%1 characters)").arg(QLocale(QLocale::English).toString(text.size())), this);
    more->setObjectName(QStringLiteral("ShowAllButton"));
    more->setProperty("variant", QStringLiteral("text"));
    connect(more, &QPushButton::clicked, this, &LongText::showAll);
    col->addWidget(more, 0, Qt::AlignLeft);
    m_more = more;
}

bool LongText::isCollapsed() const
{
    return m_more != nullptr;
}

QString LongText::shownText() const
{
    if (m_whole)
        return static_cast<QPlainTextEdit*>(m_whole)->toPlainText();
    return m_part->text();
}

void LongText::showAll()
{
    // The button doubles as the state: it is null for a short text and after the first expansion,
    // so a further call does nothing.
    if (!m_more)
        return;
    // The whole text in a box that lays out only what is in view.
    auto* whole = new QPlainTextEdit(this);
    whole->setObjectName(QStringLiteral("WholeText"));
    whole->setReadOnly(true);
    whole->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole->setFixedHeight(std::max(200, 24 * fontMetrics().lineSpacing()));
    whole->setPlainText(m_text);
    // replaceWidget hands back the old layout item, which the caller owns; the widget it held is
    // deleted separately.
    delete layout()->replaceWidget(m_part, whole);
    m_part->deleteLater();
    m_part = nullptr;
    // This can run inside the button's own clicked signal, so the button must outlive the call.
    m_more->deleteLater();
    m_more = nullptr;
    m_whole = whole;
}

} // namespace tarvik

/*
 * Turns a request to a model into one readable text and shows it in a read-only view. The static
 * render builds the text; the constructor then searches that text for redaction markers, states
 * their number above it and highlights each one. The marker offsets are found in the string and
 * used as cursor positions in the editor, so both must hold the same text.
 */
#include "features/ai/presentation/request_preview.h"

#include "core/presentation/navigator.h"
#include "core/theme/app_palette.h"
#include "core/theme/app_tokens.h"
#include "core/util/control_characters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QVBoxLayout>

namespace tarvik {

QString RequestPreview::render(const AiSentRequest& request)
{
    // A destination "example" with one user message "hi" gives "TO: example", a blank line, "──
    // USER ──" and "hi". Destination and contents pass through the escaping so that invisible
    // characters in them can be seen.
    QString out = QStringLiteral("TO: ") + withVisibleEscapes(request.destination) + QStringLiteral("\n\n");
    for (const AiChatMessage& m : request.messages) {
        out += QStringLiteral("\u2500\u2500 ") + m.role.toUpper() + QStringLiteral(" \u2500\u2500\n");
        out += withVisibleEscapes(m.content);
        out += QStringLiteral("\n\n");
    }
    // Removes the blank lines that the loop adds after the last message.
    return out.trimmed();
}

RequestPreview::RequestPreview(const QString& title, const AiSentRequest& request, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("RequestPreview"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(10);
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 700; letter-spacing: 1.5px;")
                               .arg(AppColors::accent().name()));
    col->addWidget(heading);

    const QString body = render(request);
    // Recognises a redaction by its shape: a label of 1 to 40 characters without a closing bracket
    // or line break. "[redacted: token]" matches, while "[redacted: ]" does not. The expression is
    // static, so it is compiled once.
    static const QRegularExpression redaction(QStringLiteral("\\[redacted: [^\\]\\n]{1,40}\\]"));
    QList<QPair<qsizetype, qsizetype>> marks;
    for (auto it = redaction.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        marks.append({m.capturedStart(), m.capturedLength()});
    }
    // The count has to be known before the sentence below is built, which is why the search comes
    // before the editor is filled.
    m_redactions = static_cast<int>(marks.size());

    auto* where = new QLabel(m_redactions == 0 ? QStringLiteral("Nothing in it was redacted.")
                                 : m_redactions == 1
                                     ? QStringLiteral("1 redaction, marked below.")
                                     : QStringLiteral("%1 redactions, marked below.").arg(m_redactions),
                             this);
    where->setObjectName(QStringLiteral("RequestDestination"));
    where->setTextFormat(Qt::PlainText);
    where->setWordWrap(true);
    where->setProperty("role", QStringLiteral("muted"));
    col->addWidget(where);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("RequestText"));
    m_text->setReadOnly(true);
    m_text->setFont(AppTokens::monospaceFont(12));
    m_text->setPlainText(body);
    m_text->setMinimumHeight(200);
    // Long lines break anywhere if need be, since the horizontal scroll bar is off and text past
    // the edge would otherwise be out of reach.
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setAccessibleName(title);
    QList<QTextEdit::ExtraSelection> selections;
    QTextCharFormat marked;
    marked.setBackground(withAlpha(AppColors::warning(), 70));
    marked.setFontWeight(QFont::Bold);
    // Extra selections colour the text without changing the document, so text() still returns
    // plain content. A marker at 10 with length 17 is selected by placing the cursor at 10 and
    // moving it to 27 with the anchor kept.
    for (const auto& [start, length] : marks) {
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(m_text->document());
        s.cursor.setPosition(static_cast<int>(start));
        s.cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
        s.format = marked;
        selections << s;
    }
    m_text->setExtraSelections(selections);
    col->addWidget(m_text, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("RequestPreviewClose"));
    connect(close, &QPushButton::clicked, this, [this] {
        if (Navigator* nav = Navigator::of(this))
            nav->closeModal(this);
    });
    buttons->addWidget(close);
    col->addLayout(buttons);
}

QSize RequestPreview::sizeHint() const
{
    return {560, 600};
}

QString RequestPreview::text() const
{
    return m_text->toPlainText();
}

} // namespace tarvik

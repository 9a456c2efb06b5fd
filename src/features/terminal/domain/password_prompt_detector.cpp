#include "features/terminal/domain/password_prompt_detector.h"

#include <QRegularExpression>

namespace tarvik {

namespace {
// The patterns' ECMAScript sources ported to PCRE2: "[^]" (any character) is
// written "[\s\S]", so the generic pattern's optional bracket part reads "[",
// one character, any number of "]", then "]" as in the source. Lines never
// hold a line break here, so "$" needs no end-only mode.
constexpr auto kOptions = QRegularExpression::CaseInsensitiveOption;

const QRegularExpression& prefilter()
{
    static const QRegularExpression re(QStringLiteral("password|passphrase|\\bsu\\b"), kOptions);
    return re;
}
const QRegularExpression& genericPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:(?<label>[A-Za-z][\\w .()]{0,24})\\s+)?password(?:\\s+for\\s+(?<user>[^\\s:]+?)\\s*)?"
                       "(?:\\[[\\s\\S]\\]*\\])?\\s*:$"),
        kOptions);
    return re;
}
const QRegularExpression& passphrasePattern()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:enter\\s+)?passphrase\\s*(?:for\\s+(?:key|token|certificate)\\s+'(?<what>[^']+?)'\\s*)?"
                       "(?:for\\s+(?<user>[^\\s:]+?)\\s*)?(?:again\\s*)?:$"),
        kOptions);
    return re;
}
const QRegularExpression& switchPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:su|login)\\s*(?:password|Authentication\\s+password|'password')"
                       "(?:\\s+for\\s+(?<user>[^\\s:]+?))?\\s*:$"),
        kOptions);
    return re;
}
const QRegularExpression& elevationPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\[?\\s*(?:sudo|doas|pkexec)\\s*\\]?\\s*(?:password|passphrase)?\\s*"
                       "(?:for\\s+(?<user>[^\\s:]+?)\\s*)?:$"),
        kOptions);
    return re;
}

std::optional<QString> userFrom(const QString& line)
{
    for (const QRegularExpression* re :
         {&elevationPattern(), &switchPattern(), &passphrasePattern(), &genericPattern()}) {
        const QRegularExpressionMatch m = re->match(line);
        if (m.hasMatch() && !m.captured(QStringLiteral("user")).isEmpty())
            return m.captured(QStringLiteral("user"));
    }
    return std::nullopt;
}

// Characters that change how a line looks without being seen: direction
// overrides and isolates, zero-width and other format characters, controls.
// A remote could dress up any line as a prompt with them, so a line holding
// one is never offered.
bool hasInvisibleCharacters(const QString& s)
{
    for (const QChar c : s) {
        if (c == QLatin1Char('\t'))
            continue;
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Format || cat == QChar::Other_Control || cat == QChar::Separator_Line
            || cat == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

QString withoutTrailingSpace(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}
} // namespace

QString passwordPromptKindName(PasswordPromptKind kind)
{
    switch (kind) {
    case PasswordPromptKind::elevation: return QStringLiteral("elevation");
    case PasswordPromptKind::userSwitch: return QStringLiteral("userSwitch");
    case PasswordPromptKind::passphrase: return QStringLiteral("passphrase");
    case PasswordPromptKind::generic: return QStringLiteral("generic");
    }
    return QStringLiteral("generic");
}

QString PasswordPrompt::toString() const
{
    return QStringLiteral("PasswordPrompt(%1, user: %2)")
        .arg(passwordPromptKindName(kind), user.value_or(QStringLiteral("null")));
}

std::optional<PasswordPrompt> PasswordPromptDetector::match(const QString& line, const QString& loginUser)
{
    if (line.size() > lineLimit)
        return std::nullopt;
    const QString trimmed = withoutTrailingSpace(line);
    if (trimmed.isEmpty() || !trimmed.endsWith(QLatin1Char(':')) || hasInvisibleCharacters(trimmed))
        return std::nullopt;
    const QString head = trimmed.left(trimmed.size() - 1);
    if (head.contains(QLatin1Char(':')) || !prefilter().match(head).hasMatch())
        return std::nullopt;
    const QString lower = head.toLower();
    PasswordPrompt prompt;
    if (lower.contains(QLatin1String("passphrase")))
        prompt.kind = PasswordPromptKind::passphrase;
    else if (elevationPattern().match(trimmed).hasMatch() || lower.startsWith(QLatin1String("sudo"))
             || lower.startsWith(QLatin1String("doas")) || lower.startsWith(QLatin1String("pkexec")))
        prompt.kind = PasswordPromptKind::elevation;
    else if (switchPattern().match(trimmed).hasMatch() || lower.startsWith(QLatin1String("su"))
             || lower.startsWith(QLatin1String("login")))
        prompt.kind = PasswordPromptKind::userSwitch;
    else
        prompt.kind = PasswordPromptKind::generic;
    prompt.user = userFrom(trimmed);
    prompt.line = trimmed.size() > shownLineLimit ? QStringLiteral("\u2026") + trimmed.right(shownLineLimit) : trimmed;
    prompt.userMismatch = prompt.user && *prompt.user != loginUser;
    return prompt;
}

QString PasswordPromptDetector::currentLine() const
{
    const qsizetype at = m_buffer.lastIndexOf(QLatin1Char('\n'));
    return at < 0 ? m_buffer : m_buffer.mid(at + 1);
}

std::optional<PasswordPrompt> PasswordPromptDetector::add(const QString& chunk, const QString& loginUser)
{
    if (chunk.isEmpty())
        return std::nullopt;
    QString piece = chunk;
    piece.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_buffer.append(piece);
    if (m_buffer.size() > bufferLimit)
        m_buffer = m_buffer.right(bufferLimit);
    // Compared without trailing blanks: a prompt whose closing blank comes
    // in a later piece is the same prompt.
    const QString line = withoutTrailingSpace(currentLine());
    // A line break in this chunk means the current line is a new one, even
    // when it reads like the prompt reported last (sudo's "Sorry, try
    // again." and its new prompt often arrive in one piece).
    if (m_lastPromptLine && (line != *m_lastPromptLine || piece.contains(QLatin1Char('\n'))))
        m_lastPromptLine.reset();
    if (line.isEmpty())
        return std::nullopt;
    std::optional<PasswordPrompt> prompt = match(line, loginUser);
    if (!prompt || (m_lastPromptLine && line == *m_lastPromptLine))
        return std::nullopt;
    m_lastPromptLine = line;
    return prompt;
}

void PasswordPromptDetector::reset()
{
    m_buffer.clear();
    m_lastPromptLine.reset();
}

} // namespace tarvik

#include "features/terminal/domain/terminal_context.h"

#include "core/util/valid_utf16.h"

#include <QRegularExpression>

namespace tarvik {

QString TerminalContext::stripAnsi(const QString& text)
{
    // Written through a pointer: one call per character is most of the cost
    // when output floods in.
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    QChar* d = out.data();
    qsizetype kept = 0;
    const QChar* s = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c == 0x1B) {
            if (i + 1 >= n)
                break; // a final ESC is dropped
            if (s[i + 1] == QLatin1Char('[')) {
                i += 2;
                while (i < n && !(s[i].unicode() >= 0x40 && s[i].unicode() <= 0x7E))
                    ++i;
                // The loop's ++i steps past the final character (or the end).
                continue;
            }
            ++i; // ESC and the one character after it (both halves of a pair)
            if (s[i].isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate())
                ++i;
            continue;
        }
        if (c == 0x0D && i != n - 1)
            continue;
        d[kept++] = s[i];
    }
    out.truncate(kept);
    return out;
}

void TerminalContext::append(const QString& plain)
{
    // Kept valid UTF-16: one unpaired surrogate (invalid output, or a pair
    // cut at the front) would make every pattern below fail to match.
    m_buffer.append(withoutLoneSurrogates(plain));
    if (m_buffer.size() > limit)
        m_buffer.remove(0, surrogateSafeCut(m_buffer, m_buffer.size() - limit));
}

std::optional<int> TerminalContext::detectLastExitCode() const
{
    static const QRegularExpression zshExit(QStringLiteral("zsh: exit\\s+(\\d+)"));
    static const QRegularExpression exitLine(QStringLiteral("^\\s*exit\\s+(-?\\d+)\\s*$"));
    const QString s =
        m_buffer.size() > 4000 ? m_buffer.mid(surrogateSafeCut(m_buffer, m_buffer.size() - 4000)) : m_buffer;

    QString group;
    const auto zsh = zshExit.match(s);
    if (zsh.hasMatch()) {
        group = zsh.captured(1);
    } else {
        const QStringList pieces = s.split(QLatin1Char('\n'));
        const qsizetype first = std::max<qsizetype>(0, pieces.size() - 8);
        for (qsizetype i = pieces.size() - 1; i >= first; --i) {
            const auto m = exitLine.match(pieces[i].trimmed());
            if (m.hasMatch()) {
                group = m.captured(1);
                break;
            }
        }
    }
    if (group.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int value = group.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> TerminalContext::detectWorkingDirectory() const
{
    // user@host:dir followed by one of # $ % or U+2216 (SET MINUS).
    static const QRegularExpression prompt(QStringLiteral("([^@\\s]+)@[^:\\s]+:([^#$%\\x{2216}\\n]*)[#$%\\x{2216}]"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    std::optional<QString> last;
    auto it = prompt.globalMatch(m_buffer);
    while (it.hasNext())
        last = it.next().captured(2);
    return last;
}

} // namespace tarvik

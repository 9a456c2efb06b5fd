/*
 * Removes or escapes characters that would act on a display without being seen.
 * withoutControlCharacters() has its own loop; the other functions rest on classify(), which walks
 * the UTF-16 text once and hands each character to a keep or an escape callback. Removing,
 * spelling out and detecting therefore share one definition of what is hidden, and differ only in
 * their callbacks.
 */
#include "core/util/control_characters.h"

namespace tarvik {

QString withoutControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // Only the control character itself goes: ESC followed by "[31m" leaves "[31m" as plain
        // text.
        if (c == u'\t' || c == u'\n' || !(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)))
            out.append(ch);
    }
    return out;
}

} // namespace tarvik

namespace tarvik {

namespace {
// Calls `keep(i, width)` for each character shown as it is and
// `escape(code)` for each one to be escaped.
template<typename Keep, typename Escape>
void classify(const QString& text, Keep keep, Escape escape)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            // A carriage return right before a line feed reaches neither callback, so it vanishes
            // without counting as hidden; a lone one is escaped.
            if (c == u'\t' || c == u'\n')
                keep(i, 1);
            else if (!(c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n'))
                escape(char32_t{c});
            continue;
        }
        if (ch.isSurrogate()) {
            if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                const char32_t code = QChar::surrogateToUcs4(ch, text.at(i + 1));
                // The tag range is tested by number as well, since some of its code points are
                // unassigned and so not in the format category.
                if (QChar::category(code) == QChar::Other_Format || (code >= 0xE0000 && code <= 0xE007F))
                    escape(code);
                else
                    keep(i, 2);
                // Steps over the low half, which was handled together with the high one.
                ++i;
            } else {
                escape(char32_t{c});
            }
            continue;
        }
        const QChar::Category category = QChar::category(char32_t{c});
        if (category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            escape(char32_t{c});
        else
            keep(i, 1);
    }
}
} // namespace

QString withoutInvisibleCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    classify(
        text, [&](qsizetype i, qsizetype width) { out.append(QStringView(text).mid(i, width)); },
        [&](char32_t code) {
            // A lone surrogate is not a character that hides text: it stays.
            if (code >= 0xD800 && code <= 0xDFFF)
                out.append(QChar(static_cast<char16_t>(code)));
        });
    return out;
}

QString withVisibleEscapes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    classify(
        text, [&](qsizetype i, qsizetype width) { out.append(QStringView(text).mid(i, width)); },
        [&](char32_t code) {
            const QString hex = QString::number(uint(code), 16).toUpper();
            if (code < 0x100)
                out += QStringLiteral("\\x") + hex.rightJustified(2, QLatin1Char('0'));
            else
                out += QStringLiteral("\\u{") + hex.rightJustified(4, QLatin1Char('0')) + QLatin1Char('}');
        });
    return out;
}

bool hasHiddenCharacters(const QString& text)
{
    bool found = false;
    // A lone surrogate counts as found here, although withoutInvisibleCharacters() leaves it in
    // place.
    classify(text, [](qsizetype, qsizetype) {}, [&](char32_t) { found = true; });
    return found;
}

QString singleLineText(const QString& text)
{
    QString out = withoutInvisibleCharacters(text);
    // Carriage returns are already gone, so a CR LF yields one blank, not two.
    for (QChar& c : out)
        if (c == u'\n' || c == u'\t')
            c = u' ';
    return out;
}

} // namespace tarvik

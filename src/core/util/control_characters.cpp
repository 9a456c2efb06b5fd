#include "core/util/control_characters.h"

namespace tarvik {

QString withoutControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\t' || c == u'\n' || !(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)))
            out.append(ch);
    }
    return out;
}

} // namespace tarvik

namespace tarvik {

QString withoutInvisibleCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            if (c == u'\t' || c == u'\n')
                out.append(ch);
            continue;
        }
        char32_t code = c;
        qsizetype width = 1;
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(ch, text.at(i + 1));
            width = 2;
        }
        const QChar::Category category = QChar::category(code);
        const bool invisible = category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || (code >= 0xE0000 && code <= 0xE007F);
        if (!invisible)
            out.append(text.mid(i, width));
        i += width - 1;
    }
    return out;
}

QString singleLineText(const QString& text)
{
    QString out = withoutInvisibleCharacters(text);
    for (QChar& c : out)
        if (c == u'\n' || c == u'\t')
            c = u' ';
    return out;
}

} // namespace tarvik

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

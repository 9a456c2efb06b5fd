/*
 * Looks at neighbouring UTF-16 units to tell a whole surrogate pair from a lone half.
 */
#include "core/util/valid_utf16.h"

namespace tarvik {

QString withoutLoneSurrogates(QString text)
{
    const qsizetype n = text.size();
    QChar* s = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            // Skips the low half, which would otherwise count as lone on the next turn.
            ++i;
            continue;
        }
        if (!s)
            s = text.data(); // detaches only when something is replaced
        s[i] = QChar::ReplacementCharacter;
    }
    return text;
}

qsizetype surrogateSafeCut(const QString& text, qsizetype at)
{
    // Cutting "a" plus one pair at 2 gives 3.
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        return at + 1;
    return at;
}

} // namespace tarvik

#pragma once

#include <QString>

namespace tarvik {

// The text without trailing white space (leading white space stays).
inline QString trimmedEnd(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    return s.left(n);
}

} // namespace tarvik

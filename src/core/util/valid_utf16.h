#pragma once

#include <QString>

namespace tarvik {

// The text with every unpaired surrogate replaced by U+FFFD, so it is valid
// UTF-16 (a regular expression does not match invalid text at all).
QString withoutLoneSurrogates(QString text);

// Index to cut `text` at so that no surrogate pair is split: `at` itself,
// or one past it when `at` falls between the two halves of a pair.
qsizetype surrogateSafeCut(const QString& text, qsizetype at);

} // namespace tarvik

#pragma once

#include <QString>

namespace tarvik {

// Text from outside (a model, a stored list, remote output) made safe to show
// or type into a shell: every control character (C0, DEL, C1) is removed but
// tab and line feed, so no escape sequence, carriage return or paste marker
// survives and a CR LF becomes a line feed.
QString withoutControlCharacters(const QString& text);

} // namespace tarvik

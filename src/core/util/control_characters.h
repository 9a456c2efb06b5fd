#pragma once

#include <QString>

namespace tarvik {

// Text from outside (a model, a stored list, remote output) made safe to show
// or type into a shell: every control character (C0, DEL, C1) is removed but
// tab and line feed, so no escape sequence, carriage return or paste marker
// survives and a CR LF becomes a line feed.
QString withoutControlCharacters(const QString& text);

// The same, and every character that changes how text looks without being
// seen is removed too: direction overrides, embeddings and isolates (U+202A
// to U+202E, U+2066 to U+2069, U+061C, U+200E/U+200F), zero-width and other
// format characters (U+200B to U+200D, U+2060 to U+2064, U+FEFF, U+00AD),
// Unicode tag characters (U+E0000 to U+E007F) and the line and paragraph
// separators. What is left reads the way it is stored: a text shown with it
// and the bytes sent from it are the same.
QString withoutInvisibleCharacters(const QString& text);

// The same characters as `withoutInvisibleCharacters` finds, shown instead
// of removed: a control character as \xHH (CR LF stays a plain line feed),
// an invisible one and a lone surrogate as \u{HHHH}. Tab and line feed stay.
// The result has no hidden character left; what it shows is all it holds.
QString withVisibleEscapes(const QString& text);
// Whether `withVisibleEscapes` would change anything but CR LF line ends.
bool hasHiddenCharacters(const QString& text);

// One line for a title or a label: invisible characters removed and every
// line break or tab turned into a blank.
QString singleLineText(const QString& text);

} // namespace tarvik

#pragma once

#include <QByteArray>

namespace tarvik {

// Overwrites a secret's bytes before its buffer goes back to the heap, and
// empties it.
void wipeBytes(QByteArray& bytes);

} // namespace tarvik

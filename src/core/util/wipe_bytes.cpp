#include "core/util/wipe_bytes.h"

#include <cstring>

namespace tarvik {

void wipeBytes(QByteArray& bytes)
{
    // detach() first: a shared buffer is someone else's copy too.
    if (!bytes.isEmpty()) {
        bytes.detach();
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

} // namespace tarvik

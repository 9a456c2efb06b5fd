// libFuzzer target: the secret filter over text a remote host printed. A
// secret the app holds never comes out, wherever the terminal broke it, and
// no input makes a pattern take long (libFuzzer's -timeout).
#include "core/util/known_secrets.h"
#include "features/ai/domain/secret_filter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool remembered = [] {
        tarvik::KnownSecrets::remember(QStringLiteral("hunter2hunter2"), QStringLiteral("host password"));
        return true;
    }();
    (void)remembered;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString out = tarvik::SecretFilter::redact(text);
    if (out.contains(QLatin1String("hunter2hunter2")))
        std::abort();
    return 0;
}

// libFuzzer target: stored JSON records as they are read back from the
// preferences file and the log: the terminal, security and assistant
// settings, and log entries. Unreadable input must give defaults or an
// error, never a crash. (The conversation store's decoder sits in coroutine
// code that clang 14 cannot instrument; its unit tests cover bad records.)
#include "features/ai/domain/ai_provider_config.h"
#include "features/logs/domain/log_entry.h"
#include "features/security/domain/security_settings.h"
#include "features/terminal/domain/terminal_settings.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto ordered =
        nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!ordered.is_discarded()) {
        try {
            (void)tarvik::TerminalSettings::fromMap(ordered);
        } catch (const std::exception&) {}
        try {
            (void)tarvik::SecuritySettings::fromMap(ordered);
        } catch (const std::exception&) {}
        try {
            (void)tarvik::AiProviderConfig::fromMap(ordered);
        } catch (const std::exception&) {}
    }
    const auto plain = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (plain.is_object()) {
        try {
            (void)tarvik::LogEntry::fromJson(plain, 0).toJson();
        } catch (const std::exception&) {}
    }
    return 0;
}

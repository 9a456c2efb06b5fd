#pragma once

#include "core/error/app_error.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tarvik {

// How long the app may stay in the background before it locks again.
enum class LockGrace { immediately, seconds15, minute1, minutes5 };
const QList<LockGrace>& allLockGraces();
int lockGraceSeconds(LockGrace grace);
QString lockGraceLabel(LockGrace grace);
QString lockGraceName(LockGrace grace);
std::optional<LockGrace> lockGraceFromName(const QString& name);

class SecuritySettingsFormatError : public AppError {
public:
    using AppError::AppError;
};

struct SecuritySettings {
    bool appLockEnabled = true;
    LockGrace lockGrace = LockGrace::seconds15;
    bool allowSavedPasswordForSudo = false;
    bool biometricEveryInsert = false;

    bool operator==(const SecuritySettings&) const = default;

    // The shared default record.
    static const SecuritySettings defaults;

    // Absent or null keys take their defaults, an unknown grace name gives
    // seconds15; a value of the wrong JSON type throws.
    static SecuritySettings fromMap(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    struct Changes {
        std::optional<bool> appLockEnabled;
        std::optional<LockGrace> lockGrace;
        std::optional<bool> allowSavedPasswordForSudo;
        std::optional<bool> biometricEveryInsert;
    };
    SecuritySettings copyWith(const Changes& changes) const;
};

} // namespace tarvik

#pragma once

#include "core/error/app_error.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tarvik {

enum class AiMode { cloud, local };
QString aiModeName(AiMode mode);

class AiConfigFormatError : public AppError {
public:
    using AppError::AppError;
};

// Which assistant backend answers and how to reach it. The default record is
// cloud mode with every text empty.
struct AiProviderConfig {
    AiMode mode = AiMode::cloud;
    QString endpoint;
    QString apiKey;
    QString model;
    QString localModelPath;
    QString localEndpoint;
    // Secrets are taken out of what goes to a local server or the on-device
    // model too (a cloud endpoint always gets filtered text).
    bool filterSecretsLocally = true;

    bool operator==(const AiProviderConfig&) const = default;

    // At most one message: the first rule that fails.
    QStringList validationErrors() const;
    // "mode", "endpoint", "apiKey", "model", "localModelPath", "localEndpoint",
    // all strings, in that order, then "filterSecretsLocally" (a boolean).
    nlohmann::ordered_json toMap() const;
    // An unknown mode gives cloud; absent or null texts are empty; an absent
    // filterSecretsLocally is on; a value of another JSON type throws
    // AiConfigFormatError.
    static AiProviderConfig fromMap(const nlohmann::ordered_json& map);
    // Whether what is sent with this configuration goes through SecretFilter.
    bool filtersSecrets() const { return mode == AiMode::cloud || filterSecretsLocally; }
    AiProviderConfig copyWith(std::optional<AiMode> mode, std::optional<QString> localModelPath = std::nullopt) const;
};

} // namespace tarvik

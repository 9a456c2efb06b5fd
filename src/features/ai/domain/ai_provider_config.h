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

    bool operator==(const AiProviderConfig&) const = default;

    // At most one message: the first rule that fails.
    QStringList validationErrors() const;
    // "mode", "endpoint", "apiKey", "model", "localModelPath", "localEndpoint",
    // all strings, in that order.
    nlohmann::ordered_json toMap() const;
    // An unknown mode gives cloud; absent or null texts are empty; a value of
    // another JSON type throws AiConfigFormatError.
    static AiProviderConfig fromMap(const nlohmann::ordered_json& map);
    AiProviderConfig copyWith(std::optional<AiMode> mode, std::optional<QString> localModelPath = std::nullopt) const;
};

} // namespace tarvik

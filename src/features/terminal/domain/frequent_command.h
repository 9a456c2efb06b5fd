#pragma once

#include "core/error/app_error.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tarvik {

class FrequentCommandFormatError : public AppError {
public:
    using AppError::AppError;
};

// One saved command of the frequent-commands list (global, for every host).
struct FrequentCommand {
    QString id;
    QString label;
    QString command;
    bool autoEnter = false;

    bool operator==(const FrequentCommand&) const = default;

    // Missing or null keys give "" and false; a value of another JSON type
    // throws FrequentCommandFormatError.
    static FrequentCommand fromMap(const nlohmann::ordered_json& map);
    // Keys in the order id, label, command, autoEnter.
    nlohmann::ordered_json toMap() const;
};

} // namespace tarvik

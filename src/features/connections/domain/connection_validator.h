#pragma once

#include "features/connections/domain/connection_profile.h"

#include <QList>

namespace tarvik {

struct ValidationError {
    QString field;
    QString message;
    bool operator==(const ValidationError&) const = default;
};

// Checks a profile before it is saved; returns every problem, in rule order
// (name, host, port, username, password, privateKeyPath, keepAliveSeconds,
// jumpHosts, portForwards: the first rule that is not one).
class ConnectionValidator {
public:
    QList<ValidationError> validate(const ConnectionProfile& profile) const;
    // Host name or dotted IPv4 address (trimmed text); no IPv6 literals.
    static bool isValidHost(const QString& trimmedHost);
};

} // namespace tarvik

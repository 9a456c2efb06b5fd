#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvik {

// What an ssh-agent socket answered to "list your identities".
struct AgentProbe {
    // The number of keys the agent holds; empty when it did not answer.
    std::optional<quint32> identities;
    // Why there is no number (in words, for the user).
    QString problem;
};

// Asks the agent at `socketPath` how many keys it holds, waiting at most
// `timeoutMs` for each step. Never blocks longer; any thread.
AgentProbe probeAgent(const QString& socketPath, int timeoutMs = 2000);

// Reads an agent's whole answer (its length prefix included) to the
// identities request: the key count, or empty for anything that is not a
// well-formed identities answer. The answer comes from another process and
// is checked field by field.
std::optional<quint32> parseAgentIdentitiesAnswer(const QByteArray& answer);

} // namespace tarvik

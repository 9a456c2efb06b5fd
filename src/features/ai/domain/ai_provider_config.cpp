/*
 * Checks the assistant's settings and turns them into JSON and back. Writing always gives every
 * key, while reading accepts missing or null ones and falls back to the defaults of a fresh
 * record. Checking is a separate step: reading does not call it, so a record that was read may
 * still be unusable.
 */
#include "features/ai/domain/ai_provider_config.h"

#include <QUrl>

namespace tarvik {

using json = nlohmann::ordered_json;

QString aiModeName(AiMode mode)
{
    return mode == AiMode::local ? QStringLiteral("local") : QStringLiteral("cloud");
}

// Only the fields of the chosen mode are looked at, so a bad endpoint does not matter in local
// mode.
QStringList AiProviderConfig::validationErrors() const
{
    if (mode == AiMode::cloud) {
        const QString e = endpoint.trimmed();
        if (e.isEmpty())
            return {QStringLiteral("API endpoint is required in cloud mode")};
        const QUrl url(e, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The scheme is tested as well because a text such as "example.com/v1" can parse as a
        // relative URL, with an empty scheme.
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return {QStringLiteral("API endpoint must be an http(s) URL")};
        return {};
    }
    // A local server has its own model: its URL is enough.
    if (localModelPath.trimmed().isEmpty() && localEndpoint.trimmed().isEmpty())
        return {QStringLiteral("No local model file selected. Download a GGUF model first.")};
    return {};
}

json AiProviderConfig::toMap() const
{
    json m = json::object();
    m["mode"] = aiModeName(mode).toStdString();
    m["endpoint"] = endpoint.toStdString();
    m["apiKey"] = apiKey.toStdString();
    m["model"] = model.toStdString();
    m["localModelPath"] = localModelPath.toStdString();
    m["localEndpoint"] = localEndpoint.toStdString();
    m["filterSecretsLocally"] = filterSecretsLocally;
    return m;
}

AiProviderConfig AiProviderConfig::fromMap(const json& map)
{
    if (!map.is_object())
        throw AiConfigFormatError(QStringLiteral("AI configuration: not an object"));
    // Uses find because operator[] on a const JSON object must not be given a missing key.
    auto text = [&map](const char* key) {
        auto it = map.find(key);
        if (it == map.end() || it->is_null())
            return QString();
        if (!it->is_string())
            throw AiConfigFormatError(
                QStringLiteral("AI configuration: \"%1\" is not a string").arg(QLatin1String(key)));
        return QString::fromStdString(it->get<std::string>());
    };
    AiProviderConfig c;
    // Must match the spelling in aiModeName, case included. Unlike the other fields, a mode of the
    // wrong type does not throw and leaves cloud.
    if (auto it = map.find("mode"); it != map.end() && it->is_string() && it->get<std::string>() == "local")
        c.mode = AiMode::local;
    c.endpoint = text("endpoint");
    c.apiKey = text("apiKey");
    c.model = text("model");
    c.localModelPath = text("localModelPath");
    c.localEndpoint = text("localEndpoint");
    // Null counts as absent here too, so the filter stays on unless the map holds an explicit
    // false.
    if (auto it = map.find("filterSecretsLocally"); it != map.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw AiConfigFormatError(QStringLiteral("AI configuration: \"filterSecretsLocally\" is not a boolean"));
        c.filterSecretsLocally = it->get<bool>();
    }
    return c;
}

// An argument of nullopt keeps the current value; an empty string in newPath is a value and clears
// the path.
AiProviderConfig AiProviderConfig::copyWith(std::optional<AiMode> newMode, std::optional<QString> newPath) const
{
    AiProviderConfig c = *this;
    if (newMode)
        c.mode = *newMode;
    if (newPath)
        c.localModelPath = *newPath;
    return c;
}

} // namespace tarvik

/*
 * Converts one saved command to and from a JSON object. Reading accepts absent or null keys, but a
 * value of the wrong type throws, so the caller gets a complete command or an exception.
 */
#include "features/terminal/domain/frequent_command.h"

namespace tarvik {

namespace {
QString textAt(const nlohmann::ordered_json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw FrequentCommandFormatError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

FrequentCommand FrequentCommand::fromMap(const nlohmann::ordered_json& map)
{
    FrequentCommand c;
    c.id = textAt(map, "id");
    c.label = textAt(map, "label");
    c.command = textAt(map, "command");
    // Absent and null keep the member's default; the number 1 or the text "true" is not a boolean
    // and throws.
    if (const auto it = map.find("autoEnter"); it != map.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw FrequentCommandFormatError(QStringLiteral("\"autoEnter\" is not true or false"));
        c.autoEnter = it->get<bool>();
    }
    return c;
}

nlohmann::ordered_json FrequentCommand::toMap() const
{
    // ordered_json keeps insertion order, so these assignments fix the order of the keys.
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["id"] = id.toStdString();
    m["label"] = label.toStdString();
    m["command"] = command.toStdString();
    m["autoEnter"] = autoEnter;
    return m;
}

} // namespace tarvik

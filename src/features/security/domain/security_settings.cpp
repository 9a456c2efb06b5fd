/*
 * Converts the security settings to and from JSON and maps each lock grace to its seconds, its
 * label and its stored name. Reading fills gaps with defaults but throws on a value of the wrong
 * type, so a caller gets either a complete record or an exception.
 */
#include "features/security/domain/security_settings.h"

namespace tarvik {

using json = nlohmann::ordered_json;

const SecuritySettings SecuritySettings::defaults{};

// Built on the first call and kept for the life of the program, so the reference stays valid. A
// new grace must be added here too, or lockGraceFromName cannot find it.
const QList<LockGrace>& allLockGraces()
{
    static const QList<LockGrace> all{LockGrace::immediately, LockGrace::seconds15, LockGrace::minute1,
                                      LockGrace::minutes5};
    return all;
}

int lockGraceSeconds(LockGrace grace)
{
    switch (grace) {
    case LockGrace::immediately: return 0;
    case LockGrace::seconds15: return 15;
    case LockGrace::minute1: return 60;
    case LockGrace::minutes5: return 300;
    }
    // Reached only by a value outside the enum; the same 15 seconds as the default grace.
    return 15;
}

QString lockGraceLabel(LockGrace grace)
{
    switch (grace) {
    case LockGrace::immediately: return QStringLiteral("Immediately");
    case LockGrace::seconds15: return QStringLiteral("After 15 seconds");
    case LockGrace::minute1: return QStringLiteral("After 1 minute");
    case LockGrace::minutes5: return QStringLiteral("After 5 minutes");
    }
    return {};
}

// These names are what toMap stores. Renaming one makes settings saved under the old name read
// back as seconds15.
QString lockGraceName(LockGrace grace)
{
    switch (grace) {
    case LockGrace::immediately: return QStringLiteral("immediately");
    case LockGrace::seconds15: return QStringLiteral("seconds15");
    case LockGrace::minute1: return QStringLiteral("minute1");
    case LockGrace::minutes5: return QStringLiteral("minutes5");
    }
    return {};
}

std::optional<LockGrace> lockGraceFromName(const QString& name)
{
    // The match is exact and case-sensitive: "minute1" is found, "Minute1" gives nullopt.
    for (LockGrace g : allLockGraces())
        if (lockGraceName(g) == name)
            return g;
    return std::nullopt;
}

namespace {
bool boolean(const json& map, const char* key, bool fallback)
{
    auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return fallback;
    // Numbers and strings are not converted: 1 or "true" throws.
    if (!it->is_boolean())
        throw SecuritySettingsFormatError(
            QStringLiteral("security settings: \"%1\" is not a boolean").arg(QLatin1String(key)));
    return it->get<bool>();
}
} // namespace

SecuritySettings SecuritySettings::fromMap(const json& map)
{
    // Valid JSON can still be an array or a bare number, which has no keys to look up.
    if (!map.is_object())
        throw SecuritySettingsFormatError(QStringLiteral("security settings: not an object"));
    SecuritySettings s;
    s.appLockEnabled = boolean(map, "appLockEnabled", true);
    if (auto it = map.find("lockGrace"); it != map.end() && !it->is_null()) {
        if (!it->is_string())
            throw SecuritySettingsFormatError(QStringLiteral("security settings: \"lockGrace\" is not a string"));
        s.lockGrace = lockGraceFromName(QString::fromStdString(it->get<std::string>())).value_or(LockGrace::seconds15);
    }
    s.allowSavedPasswordForSudo = boolean(map, "allowSavedPasswordForSudo", false);
    s.biometricEveryInsert = boolean(map, "biometricEveryInsert", false);
    return s;
}

// Writes every field, defaults included, so fromMap on the result gives back an equal record.
json SecuritySettings::toMap() const
{
    json m = json::object();
    m["appLockEnabled"] = appLockEnabled;
    m["lockGrace"] = lockGraceName(lockGrace).toStdString();
    m["allowSavedPasswordForSudo"] = allowSavedPasswordForSudo;
    m["biometricEveryInsert"] = biometricEveryInsert;
    return m;
}

SecuritySettings SecuritySettings::copyWith(const Changes& c) const
{
    // Works on a copy, so the original stays as it was. An optional holding false counts as a
    // change; only an empty one keeps the old value.
    SecuritySettings s = *this;
    if (c.appLockEnabled)
        s.appLockEnabled = *c.appLockEnabled;
    if (c.lockGrace)
        s.lockGrace = *c.lockGrace;
    if (c.allowSavedPasswordForSudo)
        s.allowSavedPasswordForSudo = *c.allowSavedPasswordForSudo;
    if (c.biometricEveryInsert)
        s.biometricEveryInsert = *c.biometricEveryInsert;
    return s;
}

} // namespace tarvik

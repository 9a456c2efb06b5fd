/*
 * Converts a ConnectionProfile to and from the key/value form of a database row. toMap() writes
 * each field under its column key, and fromMap() reads the same keys back through small helpers
 * that separate three cases: a missing or null value takes a fallback or is refused, a value of
 * the wrong type throws ProfileFormatError, and the rest is taken. Types are checked rather than
 * converted, so toMap() has to keep to integers, text and null. Whether the values make sense for
 * a connection is not decided here.
 */
#include "features/connections/domain/connection_profile.h"

#include "core/util/control_characters.h"

#include <QMetaType>

#include <limits>

namespace tarvik {

// These names are stored in rows and matched again by fromMap(), so changing one makes existing
// rows with the old name unreadable.
QString authMethodName(AuthMethod method)
{
    switch (method) {
    case AuthMethod::privateKey: return QStringLiteral("privateKey");
    case AuthMethod::agent: return QStringLiteral("agent");
    // There is no default label, so a compiler can warn when a new enumerator is left unhandled.
    case AuthMethod::password: break;
    }
    return QStringLiteral("password");
}

const QStringList& ConnectionProfile::mapKeys()
{
    // QVariantMap iterates sorted by key, so the column order needs a list of its own. A column
    // added here also needs its line in toMap() and fromMap().
    static const QStringList keys{QStringLiteral("id"),
                                  QStringLiteral("name"),
                                  QStringLiteral("host"),
                                  QStringLiteral("port"),
                                  QStringLiteral("username"),
                                  QStringLiteral("auth_method"),
                                  QStringLiteral("password"),
                                  QStringLiteral("private_key_path"),
                                  QStringLiteral("keep_alive_seconds"),
                                  QStringLiteral("forward_agent"),
                                  QStringLiteral("ssh_config_alias"),
                                  QStringLiteral("identity_agent"),
                                  QStringLiteral("jump_hosts"),
                                  QStringLiteral("port_forwards"),
                                  QStringLiteral("send_output_to_model"),
                                  QStringLiteral("cloud_allowed")};
    return keys;
}

QVariantMap ConnectionProfile::toMap() const
{
    QVariantMap m;
    // A profile without an id writes a null, which fromMap() reads back as no id.
    m.insert(QStringLiteral("id"), id ? QVariant(*id) : QVariant());
    m.insert(QStringLiteral("name"), name);
    m.insert(QStringLiteral("host"), host);
    m.insert(QStringLiteral("port"), port);
    m.insert(QStringLiteral("username"), username);
    m.insert(QStringLiteral("auth_method"), authMethodName(authMethod));
    m.insert(QStringLiteral("password"), password);
    m.insert(QStringLiteral("private_key_path"), privateKeyPath);
    m.insert(QStringLiteral("keep_alive_seconds"), keepAliveSeconds);
    // Flags are written as 1 or 0 because isInteger() does not accept a bool: a stored true would
    // make fromMap() throw.
    m.insert(QStringLiteral("forward_agent"), forwardAgent ? 1 : 0);
    m.insert(QStringLiteral("ssh_config_alias"), sshConfigAlias);
    m.insert(QStringLiteral("identity_agent"), identityAgent);
    m.insert(QStringLiteral("jump_hosts"), jumpHosts);
    m.insert(QStringLiteral("port_forwards"), portForwards);
    m.insert(QStringLiteral("send_output_to_model"), sendOutputToModel ? 1 : 0);
    m.insert(QStringLiteral("cloud_allowed"), cloudAllowed ? 1 : 0);
    return m;
}

namespace {
// An absent key and a null value count alike, so a row that lacks a column reads the same as one
// where it was left NULL.
bool isNull(const QVariantMap& map, const QString& key)
{
    auto it = map.constFind(key);
    return it == map.constEnd() || !it->isValid() || it->isNull();
}

// Looks at the stored type, not at what could be converted: the text "22" and the double 22.0 are
// both refused, although QVariant could turn either into a number.
bool isInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    default: return false;
    }
}

qint64 integer(const QVariantMap& map, const QString& key, qint64 fallback)
{
    if (isNull(map, key))
        return fallback;
    const QVariant v = map.value(key);
    if (!isInteger(v))
        throw ProfileFormatError(QStringLiteral("\"%1\" is not an integer").arg(key));
    return v.toLongLong();
}

// The fallback also decides whether the key is required: nullopt makes a missing value throw,
// while an optional that holds a string, even an empty one, is returned in its place. A text that
// is present but empty is accepted either way.
QString text(const QVariantMap& map, const QString& key, std::optional<QString> fallback)
{
    if (isNull(map, key)) {
        if (fallback)
            return *fallback;
        throw ProfileFormatError(QStringLiteral("\"%1\" is missing").arg(key));
    }
    const QVariant v = map.value(key);
    if (v.metaType().id() != QMetaType::QString)
        throw ProfileFormatError(QStringLiteral("\"%1\" is not a text").arg(key));
    return v.toString();
}

int boundedInt(qint64 v, const QString& key)
{
    // Checked before the cast, which would otherwise drop the high bits: 4294967318 would quietly
    // become port 22.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw ProfileFormatError(QStringLiteral("\"%1\" is out of range").arg(key));
    return static_cast<int>(v);
}
} // namespace

ConnectionProfile ConnectionProfile::fromMap(const QVariantMap& map)
{
    ConnectionProfile p;
    // The fallback of 0 cannot be reached, since a null id was ruled out just before; the id then
    // stays unset.
    if (!isNull(map, QStringLiteral("id")))
        p.id = integer(map, QStringLiteral("id"), 0);
    p.name = text(map, QStringLiteral("name"), std::nullopt);
    p.host = text(map, QStringLiteral("host"), std::nullopt);
    // Only the int range matters at this point. A port of 70000 is read without error and is
    // reported later by ConnectionValidator::validate().
    p.port = boundedInt(integer(map, QStringLiteral("port"), 22), QStringLiteral("port"));
    p.username = text(map, QStringLiteral("username"), std::nullopt);
    const QVariant auth = map.value(QStringLiteral("auth_method"));
    p.authMethod = AuthMethod::password;
    if (!isNull(map, QStringLiteral("auth_method"))) {
        if (auth.metaType().id() != QMetaType::QString)
            throw ProfileFormatError(QStringLiteral("\"auth_method\" is not text"));
        bool known = false;
        // The match is exact, case included. A new sign-in method has to be added to this list as
        // well, or rows that use it are refused.
        for (AuthMethod m : {AuthMethod::password, AuthMethod::privateKey, AuthMethod::agent}) {
            if (auth.toString() == authMethodName(m)) {
                p.authMethod = m;
                known = true;
            }
        }
        if (!known)
            throw ProfileFormatError(QStringLiteral("the sign-in method \"%1\" is not known to this version")
                                         .arg(singleLineText(auth.toString()).left(40)));
    }
    p.password = text(map, QStringLiteral("password"), QString());
    p.privateKeyPath = text(map, QStringLiteral("private_key_path"), QString());
    p.keepAliveSeconds =
        boundedInt(integer(map, QStringLiteral("keep_alive_seconds"), 0), QStringLiteral("keep_alive_seconds"));
    // Any nonzero integer counts as on, so a stored 2 reads as true and is written back as 1.
    p.forwardAgent = integer(map, QStringLiteral("forward_agent"), 0) != 0;
    p.sshConfigAlias = text(map, QStringLiteral("ssh_config_alias"), QString());
    p.identityAgent = text(map, QStringLiteral("identity_agent"), QString());
    p.jumpHosts = text(map, QStringLiteral("jump_hosts"), QString());
    p.portForwards = text(map, QStringLiteral("port_forwards"), QString());
    p.sendOutputToModel = integer(map, QStringLiteral("send_output_to_model"), 1) != 0;
    p.cloudAllowed = integer(map, QStringLiteral("cloud_allowed"), 1) != 0;
    return p;
}

} // namespace tarvik

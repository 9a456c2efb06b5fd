/*
 * Holds text settings in memory and mirrors them to a JSON file. obtain() builds one shared store,
 * whose constructor loads the file synchronously; after that, reads come from the hash, and each
 * setString changes the hash and has the whole file rewritten in the background. A key must be in
 * both m_values and m_order, because the encoder walks m_order alone and would leave out a key
 * missing there.
 */
#include "core/preferences/preferences_store.h"

#include "core/di/service_locator.h"
#include "core/logging/app_log.h"
#include "core/platform/abstract_platform_service.h"
#include "core/util/file_io.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace tarvik {

namespace {
std::shared_ptr<PreferencesStore>& sharedSlot()
{
    static std::shared_ptr<PreferencesStore> store;
    return store;
}
} // namespace

QCoro::Task<std::shared_ptr<PreferencesStore>> PreferencesStore::obtain()
{
    if (auto existing = sharedSlot())
        co_return existing;
    auto platform = locate<AbstractPlatformService>();
    const auto dir = co_await platform->getStorageDirectory();
    // Another caller may have created the store during the wait. Without this second look there
    // would be two stores on one file, each overwriting the other's changes.
    if (auto existing = sharedSlot())
        co_return existing;
    auto store = std::make_shared<PreferencesStore>(dir ? QDir(*dir).filePath(fileName) : QString());
    sharedSlot() = store;
    co_return store;
}

void PreferencesStore::resetShared()
{
    sharedSlot().reset();
}

PreferencesStore::PreferencesStore(QString filePath) : m_path(std::move(filePath))
{
    load();
}

void PreferencesStore::load()
{
    // A missing file, like a blank one below, is a normal start with no settings and is not set
    // aside.
    if (m_path.isEmpty() || !QFile::exists(m_path))
        return;
    try {
        const QByteArray bytes = readWholeFile(m_path);
        if (bytes.trimmed().isEmpty())
            return;
        const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!json.is_object())
            throw IoError(QStringLiteral("the file does not hold a JSON object"));
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (!it.value().is_string())
                continue;
            const QString key = QString::fromStdString(it.key());
            m_values.insert(key, QString::fromStdString(it.value().get<std::string>()));
            // nlohmann::json iterates its keys sorted, so m_order is alphabetical after a load,
            // and keys added later follow at the end.
            m_order << key;
        }
    } catch (const std::exception& e) {
        // Keep the unreadable file for the user instead of overwriting it with
        // the next save.
        const QString aside = m_path + QStringLiteral(".corrupt-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QFile::rename(m_path, aside);
        // An exception part-way through the loop would leave some entries behind; clearing both
        // containers keeps them in step.
        m_values.clear();
        m_order.clear();
        const QString text = QStringLiteral("Preferences file is unreadable; starting with defaults. Kept as %1")
                                 .arg(QFileInfo(aside).fileName());
        qWarning().noquote() << "[PreferencesStore]" << text << errorText(e);
        applog::warning(text, QStringLiteral("SYSTEM"), errorText(e));
    }
}

QString PreferencesStore::keepAside(const QString& key, const QString& text) const
{
    if (m_path.isEmpty())
        throw IoError(QStringLiteral("No storage directory for preferences"));
    QString name =
        key + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    writeFileAtomically(QFileInfo(m_path).dir().filePath(name), text.toUtf8());
    return name;
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<> PreferencesStore::setString(QString key, QString value)
{
    // A key is listed once and keeps its place: with order a, b, setting a again changes nothing,
    // while setting c gives a, b, c.
    if (!m_values.contains(key))
        m_order << key;
    m_values.insert(key, value);
    if (m_path.isEmpty())
        throw IoError(QStringLiteral("No storage directory for preferences"));
    // The whole file is encoded on the writer thread from a snapshot (the
    // copies share their data until the next change here): a large value,
    // such as the assistant's history, never stalls the UI. Writes keep their
    // order, so the last one started is the one on disk.
    std::function<QByteArray()> produce = [order = m_order, values = m_values]() {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        for (const QString& k : order)
            json[k.toStdString()] = values.value(k).toStdString();
        // The replace handler substitutes invalid UTF-8, where the default one would make dump
        // throw and the save fail.
        return QByteArray::fromStdString(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    co_await writeFileAtomicallyInBackground(m_path, std::move(produce));
}

} // namespace tarvik

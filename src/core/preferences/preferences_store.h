#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace tarvik {

// The process-wide key-value store of texts behind every settings record.
// Persisted as one JSON object in "preferences.json" in the storage
// directory. Reads are synchronous from memory; a write updates memory at
// once and completes when the whole file has been atomically replaced
// (writes reach the disk in the order they were made). An unreadable file
// loads as empty and is kept aside as "preferences.json.corrupt-<time>".
class PreferencesStore {
public:
    static inline const QString fileName = QStringLiteral("preferences.json");

    // The shared instance, loaded from the registered platform driver's
    // storage directory on first use.
    static QCoro::Task<std::shared_ptr<PreferencesStore>> obtain();
    // Forgets the shared instance (tests switch storage directories).
    static void resetShared();

    // `filePath` empty: memory only, every write fails.
    explicit PreferencesStore(QString filePath);

    std::optional<QString> getString(const QString& key) const;
    // Throws IoError when the value could not be persisted; the in-memory
    // copy keeps the new value regardless.
    QCoro::Task<> setString(QString key, QString value);

    QString filePath() const { return m_path; }

    // Writes `text` (a stored value that could not be read) to
    // "<key>.corrupt-<time>" beside the preferences file, so the next save of
    // the key loses nothing for good. Returns the file's name; throws IoError.
    QString keepAside(const QString& key, const QString& text) const;

private:
    void load();

    QString m_path;
    QHash<QString, QString> m_values;
    QStringList m_order;
};

} // namespace tarvik

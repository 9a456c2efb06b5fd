#pragma once

#include <QList>
#include <QString>

namespace tarvik {

// One downloadable on-device model. Two entries are the same model when id,
// name and file name agree.
struct GgufModelInfo {
    QString id;
    QString name;
    QString description;
    // The name the file is stored under in the models directory (whatever the
    // URL's last path element says).
    QString fileName;
    QString url;
    int sizeMb = 0;
    // The finished file's SHA-256 (hex) when known; checked after download.
    QString sha256 = {};

    bool operator==(const GgufModelInfo& other) const
    {
        return id == other.id && name == other.name && fileName == other.fileName;
    }
};

// The fixed catalog, recommended default first.
const QList<GgufModelInfo>& ggufModelCatalog();

// The catalog entry stored under `fileName`, or null.
const GgufModelInfo* catalogModelForFile(const QString& fileName);

} // namespace tarvik

#pragma once

#include <QByteArray>
#include <QString>

namespace tarvik {

// Turns a stream of byte chunks into text without splitting a multi-byte
// UTF-8 character across two chunks: an incomplete character at the end of a
// chunk is held back until the next one. Malformed input decodes to U+FFFD.
class Utf8ChunkDecoder {
public:
    QString add(const QByteArray& bytes);

    // Where an incomplete UTF-8 character at the end of `bytes` begins, or
    // bytes.size() when there is nothing to hold back.
    static qsizetype pendingMultiByteStart(const QByteArray& bytes);

    qsizetype pendingSize() const { return m_pending.size(); }

private:
    QByteArray m_pending;
};

// The UTF-8 bytes of `text`.
QByteArray encodeToBytes(const QString& text);

} // namespace tarvik

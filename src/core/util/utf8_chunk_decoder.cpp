/*
 * Puts the bytes held from the last chunk before the new ones, decodes up to where an unfinished
 * character begins and holds the rest in m_pending, so one decoder serves one stream, fed in
 * order.
 */
#include "core/util/utf8_chunk_decoder.h"

namespace tarvik {

qsizetype Utf8ChunkDecoder::pendingMultiByteStart(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return 0;
    qsizetype i = n - 1;
    while (i > 0 && (static_cast<uchar>(bytes[i]) & 0xC0) == 0x80)
        --i;
    const uchar lead = static_cast<uchar>(bytes[i]);
    // Bytes that cannot lead a longer character keep need at 1 and are passed on: E2 82 needs 3
    // bytes and is held, a stray 80 is not.
    int need = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        need = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        need = 4;
    if (need > 1 && n - i < need)
        return i;
    return n;
}

QString Utf8ChunkDecoder::add(const QByteArray& bytes)
{
    QByteArray all;
    if (m_pending.isEmpty()) {
        all = bytes;
    } else {
        all = m_pending + bytes;
        m_pending.clear();
    }
    if (all.isEmpty())
        return QString();
    const qsizetype cut = pendingMultiByteStart(all);
    if (cut < all.size())
        m_pending = all.mid(cut);
    if (cut == 0)
        return QString();
    // QString::fromUtf8 replaces every malformed sequence with U+FFFD.
    return QString::fromUtf8(all.constData(), cut);
}

QByteArray encodeToBytes(const QString& text)
{
    return text.toUtf8();
}

} // namespace tarvik

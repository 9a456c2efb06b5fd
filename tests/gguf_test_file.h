#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace tarvik::test {

inline void appendLe(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline void appendString(QByteArray& out, const QByteArray& s)
{
    appendLe(out, static_cast<quint64>(s.size()), 8);
    out.append(s);
}

// A well-formed GGUF (version 3) of exactly `size` bytes (at least a few
// hundred): one metadata string and one f32 tensor filling the rest with
// reproducible noise.
inline QByteArray ggufFile(qint64 size, quint32 seed = 42)
{
    QByteArray head = "GGUF";
    appendLe(head, 3, 4);
    appendLe(head, 1, 8); // tensors
    appendLe(head, 1, 8); // metadata entries
    appendString(head, "general.architecture");
    appendLe(head, 8, 4);
    appendString(head, "test");
    appendString(head, "t");
    appendLe(head, 1, 4); // dimensions
    const qsizetype infoEnd = head.size() + 8 + 4 + 8;
    const qsizetype dataStart = (infoEnd + 31) / 32 * 32;
    const quint64 elements = static_cast<quint64>(size - dataStart) / 4;
    appendLe(head, elements, 8);
    appendLe(head, 0, 4); // f32
    appendLe(head, 0, 8); // offset
    head.append(QByteArray(dataStart - head.size(), '\0'));
    QByteArray data(static_cast<qsizetype>(elements * 4), Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : data)
        c = static_cast<char>(random.bounded(256));
    return head + data;
}

} // namespace tarvik::test

/*
 * Reads a GGUF header to find where the tensor data starts and how far it must reach, without
 * loading that data. read pulls bytes from a callback through HeaderCursor in file order: magic,
 * version, counts, metadata, then tensor descriptions. The cursor keeps the first failure and
 * later reads yield zeros or nothing, so read can return either a layout or that message. Tensor
 * sizes are checked for overflow before they are used.
 */
#include "features/ai/domain/gguf_layout.h"

#include <QFile>

#include <array>
#include <limits>

namespace tarvik {

namespace {

// Storage of one element type: type 2 packs 32 elements into 18 bytes, so 4096 elements take 128
// blocks, or 2304 bytes.
struct TypeSize {
    quint32 type;
    quint64 block;
    quint64 bytes;
};

// ggml's element types: elements per block and bytes per block.
constexpr std::array<TypeSize, 36> typeSizes{{
    {0, 1, 4},      {1, 1, 2},      {2, 32, 18},    {3, 32, 20},   {6, 32, 22},    {7, 32, 24},
    {8, 32, 34},    {9, 32, 36},    {10, 256, 84},  {11, 256, 110}, {12, 256, 144}, {13, 256, 176},
    {14, 256, 210}, {15, 256, 292}, {16, 256, 66},  {17, 256, 74}, {18, 256, 98},  {19, 256, 50},
    {20, 32, 18},   {21, 256, 110}, {22, 256, 82},  {23, 256, 136}, {24, 1, 1},     {25, 1, 2},
    {26, 1, 4},     {27, 1, 8},     {28, 1, 8},     {29, 256, 56}, {30, 1, 2},     {34, 256, 54},
    {35, 256, 66},  {39, 32, 17},   {40, 64, 36},   {41, 128, 18}, {42, 64, 18},   {43, 1, 1},
}};

constexpr quint64 maxHeaderBytes = 64ull * 1024 * 1024;
constexpr quint64 maxEntries = 1'000'000;
constexpr quint64 maxString = 16ull * 1024 * 1024;

// Walks forward through the header, asking the reader for more when its buffer runs out.
// m_bufferStart is the file offset of the buffer's first byte, and m_pos that of the next byte to
// hand out. The reader is held by reference and must outlive the cursor.
class HeaderCursor {
public:
    explicit HeaderCursor(const GgufLayout::Reader& reader) : m_reader(reader) {}

    quint64 position() const { return m_pos; }
    bool failed() const { return !m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }
    void fail(const QString& why)
    {
        if (m_problem.isEmpty())
            m_problem = why;
    }

    // The next `n` bytes, read in blocks so a header is read once.
    bool take(quint64 n, QByteArray* out = nullptr)
    {
        if (failed())
            return false;
        // n is tested alone first, so the sum in the second test cannot wrap.
        if (n > maxHeaderBytes || m_pos + n > maxHeaderBytes) {
            fail(QStringLiteral("the header is larger than any model's"));
            return false;
        }
        // A reader may return fewer bytes than asked for; the loop goes on until enough are held,
        // and an empty answer counts as the end.
        while (m_bufferStart + static_cast<quint64>(m_buffer.size()) < m_pos + n) {
            const quint64 from = m_bufferStart + static_cast<quint64>(m_buffer.size());
            const QByteArray more = m_reader(from, 1 << 16);
            if (more.isEmpty()) {
                fail(QStringLiteral("the header is cut short"));
                return false;
            }
            m_buffer += more;
        }
        if (out)
            *out = m_buffer.mid(static_cast<qsizetype>(m_pos - m_bufferStart), static_cast<qsizetype>(n));
        m_pos += n;
        // Bytes already passed are not kept.
        if (m_pos - m_bufferStart > (1u << 20)) {
            // The caller's copy was taken above, so the passed bytes can go. Waiting for more than
            // 1 MiB avoids moving the buffer on each read.
            const auto drop = static_cast<qsizetype>(m_pos - m_bufferStart);
            m_buffer.remove(0, drop);
            m_bufferStart = m_pos;
        }
        return true;
    }
    template<typename T>
    T number()
    {
        QByteArray bytes;
        if (!take(sizeof(T), &bytes))
            return 0;
        T value = 0;
        // Lowest byte first: 01 02 00 00 gives 513. A failed read has already returned 0, so
        // callers check failed() before relying on a number.
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(static_cast<unsigned char>(bytes.at(static_cast<qsizetype>(i)))) << (8 * i);
        return value;
    }
    QByteArray string()
    {
        const quint64 length = number<quint64>();
        if (length > maxString) {
            fail(QStringLiteral("a name in the header is longer than any real one"));
            return {};
        }
        QByteArray out;
        take(length, &out);
        return out;
    }

private:
    const GgufLayout::Reader& m_reader;
    QByteArray m_buffer;
    quint64 m_bufferStart = 0;
    quint64 m_pos = 0;
    QString m_problem;
};

// Skips one metadata value of `type`; `alignment` catches general.alignment.
void skipValue(HeaderCursor& c, quint32 type, int depth = 0)
{
    // Indexed by value type; 0 marks the string (8) and the array (9), which have no fixed size.
    static constexpr quint64 fixed[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    if (type < 13 && fixed[type] > 0) {
        c.take(fixed[type]);
        return;
    }
    if (type == 8) { // string
        c.string();
        return;
    }
    // An array inside an array has depth 1 and so reaches the failure at the end.
    if (type == 9 && depth == 0) { // array of one type
        const quint32 inner = c.number<quint32>();
        const quint64 count = c.number<quint64>();
        // With count capped, the product below is at most 8 times 64 Mi and cannot wrap; take then
        // refuses what passes the header limit.
        if (count > maxHeaderBytes) {
            c.fail(QStringLiteral("an array in the header is larger than any real one"));
            return;
        }
        if (inner < 13 && fixed[inner] > 0) {
            c.take(fixed[inner] * count);
            return;
        }
        for (quint64 i = 0; i < count && !c.failed(); ++i)
            skipValue(c, inner, depth + 1);
        return;
    }
    c.fail(QStringLiteral("the header holds a value of unknown type %1").arg(type));
}

// Multiplies only, testing by division first; on overflow it returns false and leaves out
// unchanged. The factors are copies, so out may also be the variable passed as a factor, as
// elements is in read.
bool multiplyAdd(quint64 a, quint64 b, quint64& out)
{
    if (a != 0 && b > std::numeric_limits<quint64>::max() / a)
        return false;
    out = a * b;
    return true;
}

} // namespace

GgufLayout::Result GgufLayout::read(const Reader& reader)
{
    HeaderCursor c(reader);
    QByteArray magic;
    if (!c.take(4, &magic) || magic != QByteArrayLiteral("GGUF"))
        return {std::nullopt, c.failed() ? c.problem() : QStringLiteral("not a GGUF file")};
    GgufLayout layout;
    layout.version = c.number<quint32>();
    // A failed read gives version 0; testing failed() first keeps the real cause from being
    // reported as a bad version.
    if (!c.failed() && (layout.version < 2 || layout.version > 3))
        return {std::nullopt, QStringLiteral("GGUF version %1 is not supported").arg(layout.version)};
    layout.tensorCount = c.number<quint64>();
    const quint64 kvCount = c.number<quint64>();
    if (!c.failed() && (layout.tensorCount > maxEntries || kvCount > maxEntries))
        return {std::nullopt, QStringLiteral("the header counts more entries than any model has")};
    for (quint64 i = 0; i < kvCount && !c.failed(); ++i) {
        const QByteArray key = c.string();
        const quint32 type = c.number<quint32>();
        if (key == "general.alignment" && type == 4) {
            layout.alignment = c.number<quint32>();
            // A power of two shares no bit with the number below it: 32 & 31 is 0, but 48 & 47 is
            // 32. Zero is refused separately, because dataOffset is computed by dividing by the
            // alignment.
            if (layout.alignment == 0 || (layout.alignment & (layout.alignment - 1)) != 0)
                c.fail(QStringLiteral("the alignment %1 is not a power of two").arg(layout.alignment));
        } else {
            skipValue(c, type);
        }
    }
    for (quint64 i = 0; i < layout.tensorCount && !c.failed(); ++i) {
        c.string();
        const quint32 dims = c.number<quint32>();
        if (dims == 0 || dims > 4) {
            c.fail(QStringLiteral("a tensor has %1 dimensions").arg(dims));
            break;
        }
        quint64 elements = 1;
        for (quint32 d = 0; d < dims; ++d) {
            const quint64 extent = c.number<quint64>();
            if (!multiplyAdd(elements, extent, elements))
                c.fail(QStringLiteral("a tensor is larger than any file"));
        }
        const quint32 type = c.number<quint32>();
        const quint64 offset = c.number<quint64>();
        if (c.failed())
            break;
        const TypeSize* size = nullptr;
        for (const TypeSize& t : typeSizes)
            if (t.type == type)
                size = &t;
        if (!size) {
            c.fail(QStringLiteral("a tensor has the unknown type %1").arg(type));
            break;
        }
        if (elements % size->block != 0) {
            c.fail(QStringLiteral("a tensor's size does not fit its type's blocks"));
            break;
        }
        quint64 bytes = 0;
        if (!multiplyAdd(elements / size->block, size->bytes, bytes) || offset > std::numeric_limits<quint64>::max() - bytes) {
            c.fail(QStringLiteral("a tensor is larger than any file"));
            break;
        }
        // Offsets count from the start of the data and tensors may come in any order, so the
        // furthest end is kept.
        layout.dataEnd = std::max(layout.dataEnd, offset + bytes);
    }
    if (c.failed())
        return {std::nullopt, c.problem()};
    const quint64 end = c.position();
    // Rounds the header's end up to the alignment: with 32, an end at 1000 gives 1031 / 32 * 32 =
    // 1024, and 1024 stays 1024.
    layout.dataOffset = (end + layout.alignment - 1) / layout.alignment * layout.alignment;
    if (layout.dataEnd > std::numeric_limits<quint64>::max() - layout.dataOffset)
        return {std::nullopt, QStringLiteral("a tensor is larger than any file")};
    // From here dataEnd is a position in the file, no longer relative to dataOffset.
    layout.dataEnd += layout.dataOffset;
    return {layout, QString()};
}

GgufLayout::Result GgufLayout::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    // A failed seek or read gives an empty array, which the cursor reports as a header cut short.
    return read([&file](quint64 offset, qint64 length) {
        if (!file.seek(static_cast<qint64>(offset)))
            return QByteArray();
        return file.read(length);
    });
}

} // namespace tarvik

// Differential test of the terminal screen's row handling: our libvterm
// (whose screen rotates row pointers on a scroll) against the same library
// built without that change (symbols renamed ref_*). Both get the same
// streams in the same chunks; after every chunk every cell of the screen
// and every line pushed to the scrollback must be the same.

#include <vterm.h>

#include "terminal_streams.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
// Declared by hand because the header names only our build's functions. Both builds use the
// header's types, so the cell, position and callback structures must have the same layout in both.
VTerm* ref_vterm_new(int rows, int cols);
void ref_vterm_free(VTerm* vt);
void ref_vterm_set_utf8(VTerm* vt, int is_utf8);
void ref_vterm_set_size(VTerm* vt, int rows, int cols);
size_t ref_vterm_input_write(VTerm* vt, const char* bytes, size_t len);
VTermScreen* ref_vterm_obtain_screen(VTerm* vt);
void ref_vterm_screen_enable_altscreen(VTermScreen* screen, int altscreen);
void ref_vterm_screen_set_callbacks(VTermScreen* screen, const VTermScreenCallbacks* callbacks, void* user);
void ref_vterm_screen_reset(VTermScreen* screen, int hard);
void ref_vterm_screen_enable_reflow(VTermScreen* screen, bool reflow);
int ref_vterm_screen_get_cell(const VTermScreen* screen, VTermPos pos, VTermScreenCell* cell);
// The library's own width and combining tables (internal to it, linked here).
int vterm_unicode_width(uint32_t codepoint);
int vterm_unicode_is_combining(uint32_t codepoint);
int ref_vterm_unicode_width(uint32_t codepoint);
int ref_vterm_unicode_is_combining(uint32_t codepoint);
}

namespace {
using tarvik::test::randomStream;
using tarvik::test::streams;

// One cell as text: characters, width, attributes, colours.
std::string describe(const VTermScreenCell& c)
{
    // Used for the scrollback and for failure messages. A plain "A" of width 1 in default colours
    // gives "65,w1 a0000000000 df/db": the code points, the width, ten attributes, then foreground
    // and background.
    std::string out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
        out += std::to_string(c.chars[i]) + ",";
    out += "w" + std::to_string(c.width);
    VTermScreenCellAttrs a = c.attrs;
    out += " a" + std::to_string(a.bold) + std::to_string(a.underline) + std::to_string(a.italic) +
           std::to_string(a.blink) + std::to_string(a.reverse) + std::to_string(a.conceal) + std::to_string(a.strike) +
           std::to_string(a.font) + std::to_string(a.dwl) + std::to_string(a.dhl);
    auto colour = [](const VTermColor& col) {
        // Tested first because the default marks are extra bits in the type: such a colour also
        // carries an index or RGB value, which is left out here.
        if (VTERM_COLOR_IS_DEFAULT_FG(&col) || VTERM_COLOR_IS_DEFAULT_BG(&col))
            return std::string("d") + (VTERM_COLOR_IS_DEFAULT_FG(&col) ? "f" : "") +
                   (VTERM_COLOR_IS_DEFAULT_BG(&col) ? "b" : "");
        if (VTERM_COLOR_IS_INDEXED(&col))
            return "i" + std::to_string(col.indexed.idx);
        return "r" + std::to_string(col.rgb.red) + "." + std::to_string(col.rgb.green) + "." +
               std::to_string(col.rgb.blue);
    };
    out += " " + colour(c.fg) + "/" + colour(c.bg);
    return out;
}

// The type has to match first, default marks included. Then only the part of the colour that the
// type selects is compared, because an indexed colour does not define its RGB bytes.
bool sameColour(const VTermColor& a, const VTermColor& b)
{
    if (a.type != b.type)
        return false;
    if (VTERM_COLOR_IS_INDEXED(&a))
        return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

// A quick check without building text. It is stricter than describe(), since it also looks at
// characters after the terminating zero and at the RGB value behind a default colour.
bool sameCell(const VTermScreenCell& a, const VTermScreenCell& b)
{
    return std::memcmp(a.chars, b.chars, sizeof a.chars) == 0 && a.width == b.width &&
           std::memcmp(&a.attrs, &b.attrs, sizeof a.attrs) == 0 && sameColour(a.fg, b.fg) && sameColour(a.bg, b.bg);
}

// One of the two terminals, with the lines it has pushed out. Its address is handed to the library
// as the callback's user pointer, so it must stay in place from then on.
struct Side {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::vector<std::string> scrollback;
    bool reference = false;
};

// Both libraries call this for a line that leaves the top of the screen. The line is stored as
// text because the cell array belongs to the caller; returning 1 reports it as handled.
int pushline(int cols, const VTermScreenCell* cells, void* user)
{
    auto* side = static_cast<Side*>(user);
    std::string line;
    for (int i = 0; i < cols; ++i)
        line += describe(cells[i]) + "|";
    side->scrollback.push_back(std::move(line));
    return 1;
}

// Only the seventh entry, the one for pushed lines, is set. Without the entry for popping, a
// screen that grows cannot take lines back, so the stored scrollback never shrinks.
const VTermScreenCallbacks kCallbacks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pushline, nullptr,
                                         nullptr};

// Keeps two terminals in step: each write and resize goes to both, and difference() then compares
// them. It is made and used in place, because the libraries hold the addresses of its two Side
// members.
class Pair {
public:
    Pair(int rows, int cols, bool reflow) : m_rows(rows), m_cols(cols)
    {
        m_ours.vt = vterm_new(rows, cols);
        vterm_set_utf8(m_ours.vt, 1);
        m_ours.screen = vterm_obtain_screen(m_ours.vt);
        vterm_screen_set_callbacks(m_ours.screen, &kCallbacks, &m_ours);
        vterm_screen_enable_altscreen(m_ours.screen, 1);
        vterm_screen_enable_reflow(m_ours.screen, reflow);
        // The reset comes last, after the callbacks and modes, and gives the screen its defined
        // starting state before the first write.
        vterm_screen_reset(m_ours.screen, 1);

        m_ref.reference = true;
        // Takes the same settings in the same order as above. A difference in the setup would show
        // up as a false mismatch.
        m_ref.vt = ref_vterm_new(rows, cols);
        ref_vterm_set_utf8(m_ref.vt, 1);
        m_ref.screen = ref_vterm_obtain_screen(m_ref.vt);
        ref_vterm_screen_set_callbacks(m_ref.screen, &kCallbacks, &m_ref);
        ref_vterm_screen_enable_altscreen(m_ref.screen, 1);
        ref_vterm_screen_enable_reflow(m_ref.screen, reflow);
        ref_vterm_screen_reset(m_ref.screen, 1);
    }
    ~Pair()
    {
        vterm_free(m_ours.vt);
        ref_vterm_free(m_ref.vt);
    }
    void write(const QByteArray& bytes)
    {
        vterm_input_write(m_ours.vt, bytes.constData(), static_cast<size_t>(bytes.size()));
        ref_vterm_input_write(m_ref.vt, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    void resize(int rows, int cols)
    {
        // difference() walks the screen by these two numbers. If they lagged behind, it would ask
        // for cells outside a smaller screen or miss the new ones of a larger one.
        m_rows = rows;
        m_cols = cols;
        vterm_set_size(m_ours.vt, rows, cols);
        ref_vterm_set_size(m_ref.vt, rows, cols);
    }
    // Empty when both agree, else where they first differ.
    QString difference() const
    {
        // Comparing the counts first lets the loop below index both lists with one number.
        if (m_ours.scrollback.size() != m_ref.scrollback.size())
            return QStringLiteral("scrollback %1 lines vs %2")
                .arg(m_ours.scrollback.size())
                .arg(m_ref.scrollback.size());
        for (size_t i = 0; i < m_ours.scrollback.size(); ++i)
            if (m_ours.scrollback[i] != m_ref.scrollback[i])
                return QStringLiteral("scrollback line %1").arg(i);
        for (int row = 0; row < m_rows; ++row)
            for (int col = 0; col < m_cols; ++col) {
                // Zeroed, so that anything a library leaves unset reads the same on both sides.
                VTermScreenCell a{}, b{};
                vterm_screen_get_cell(m_ours.screen, VTermPos{row, col}, &a);
                ref_vterm_screen_get_cell(m_ref.screen, VTermPos{row, col}, &b);
                if (sameCell(a, b))
                    continue;
                // The cells differ in some byte, but only a difference in the described text
                // counts. Cells that differ just behind the terminating zero, for instance, are
                // passed over.
                const std::string da = describe(a), db = describe(b);
                if (da != db)
                    return QStringLiteral("cell %1,%2: %3 vs %4")
                        .arg(row)
                        .arg(col)
                        .arg(QString::fromStdString(da), QString::fromStdString(db));
            }
        return {};
    }

private:
    Side m_ours;
    Side m_ref;
    int m_rows;
    int m_cols;
};

} // namespace

class TestVtermScreenRows : public QObject {
    Q_OBJECT
private slots:
    void sameScreenInChunks_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        for (const auto& [name, stream] : streams()) {
            // The names give columns by rows, while the data columns are rows first: "80x24" is 24
            // and then 80.
            QTest::newRow(("80x24 " + name).constData()) << stream << 24 << 80;
            QTest::newRow(("40x10 " + name).constData()) << stream << 10 << 40;
        }
    }
    void sameScreenInChunks()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, rows);
        QFETCH(int, cols);
        // Every byte a chunk of its own (the first 3000 bytes), then chunks
        // of odd sizes through the whole stream.
        for (int chunk : {1, 7, 61, 4096}) {
            // A new pair for each chunk size, so nothing carries over from the previous pass.
            Pair pair(rows, cols, false);
            // The whole screen and scrollback are compared after each write, which would be slow
            // for a long stream written byte by byte; hence the limit for chunks of one.
            const qsizetype end = chunk == 1 ? std::min<qsizetype>(stream.size(), 3000) : stream.size();
            for (qsizetype at = 0; at < end; at += chunk) {
                // Fixed sizes cut escape sequences and multi-byte characters at shifting places.
                // The last piece is simply shorter.
                pair.write(stream.mid(at, chunk));
                const QString diff = pair.difference();
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("chunk %1, after byte %2: %3").arg(chunk).arg(at).arg(diff)));
            }
        }
    }

    // Resizing after the rows have been rotated (with and without reflow).
    void sameScreenAcrossResizes()
    {
        for (bool reflow : {false, true}) {
            // One pair lives through all the streams, so each resize meets rows already moved
            // about by the earlier ones.
            Pair pair(24, 80, reflow);
            const auto all = streams();
            int step = 0;
            for (const auto& [name, stream] : all) {
                pair.write(stream);
                QVERIFY2(pair.difference().isEmpty(), qPrintable(name + " " + pair.difference()));
                // Rows, then columns. The step picks them in turn and wraps after six: the first
                // stream is followed by 10 by 40, the seventh by 10 by 40 again. Low and wide,
                // tall and narrow, and the starting size are all included.
                static const int sizes[][2] = {{10, 40}, {30, 100}, {24, 80}, {5, 200}, {60, 20}, {24, 80}};
                pair.resize(sizes[step % 6][0], sizes[step % 6][1]);
                ++step;
                QVERIFY2(pair.difference().isEmpty(), qPrintable("after resize: " + pair.difference()));
            }
        }
    }

    // Our library answers without searching for ASCII; every code point
    // must still get the same width and combining answer as the tables give.
    void sameWidthsForEveryCodePoint()
    {
        // 0x10FFFF is the last Unicode code point. The loop stops at the first mismatch and names
        // it with at least four hex digits, such as U+0041.
        for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            if (vterm_unicode_width(cp) != ref_vterm_unicode_width(cp) ||
                vterm_unicode_is_combining(cp) != ref_vterm_unicode_is_combining(cp))
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(cp, 4, 16, QLatin1Char('0'))));
        }
    }

    void sameScreenOnRandomStreams()
    {
        // The fixed seed repeats sizes, streams and cuts, so a reported round can be run again.
        QRandomGenerator rng(20261216);
        for (int round = 0; round < 40; ++round) {
            // Sizes run from 5 to 34 rows and 10 to 129 columns; even rounds use reflow and odd
            // ones do not.
            Pair pair(5 + rng.bounded(30), 10 + rng.bounded(120), round % 2 == 0);
            const QByteArray stream = randomStream(rng, 6000);
            for (qsizetype at = 0; at < stream.size();) {
                const int chunk = 1 + rng.bounded(300);
                pair.write(stream.mid(at, chunk));
                // Moved on before the comparison, so a failure names the position just after the
                // chunk that caused it.
                at += chunk;
                // About one chunk in forty is followed by a resize, to 3 to 42 rows and 5 to 154
                // columns. It happens before the comparison, which therefore covers the resize
                // too.
                if (rng.bounded(40) == 0)
                    pair.resize(3 + rng.bounded(40), 5 + rng.bounded(150));
                const QString diff = pair.difference();
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("round %1, byte %2: %3").arg(round).arg(at).arg(diff)));
            }
        }
    }
};

// The terminals are plain C objects driven by direct calls, so no application object or event loop
// is needed.
QTEST_APPLESS_MAIN(TestVtermScreenRows)
#include "test_vterm_screen_rows.moc"

/*
 * Splits a model's reply into prose and fenced code, and turns those segments into plain text,
 * JSON and follow-up prompts. Whole and still arriving replies go through the same line scanner,
 * so both follow the same fence rules; they differ in how they treat what is unfinished at the
 * end. The JSON functions are a pair and share one-letter keys, so a change to one needs the same
 * change in the other.
 */
#include "features/ai/domain/ai_reply_segments.h"

#include "core/util/text_trim.h"

#include <QStringList>

namespace tarvik {

namespace {
// Reads a reply line by line: prose, and fenced blocks opened and closed by
// lines that start with ```. What it has not finished stays in `prose` or,
// while a block is open, in `code`.
struct FenceScanner {
    QList<AiReplySegment> out;
    QString prose;
    QString code;
    bool open = false;
    std::optional<QString> language;

    // Blank prose, such as the empty line between two blocks, makes no segment.
    void flushProse()
    {
        const QString t = prose.trimmed();
        if (!t.isEmpty())
            out.append(AiReplyText{t});
        prose.clear();
    }
    // Unlike prose, an empty block still makes a segment. The language is reset so that it cannot
    // carry over to the next block.
    void closeBlock()
    {
        out.append(AiReplyCode{trimmedEnd(code), language});
        code.clear();
        language.reset();
        open = false;
    }
    void line(const QString& line)
    {
        // Trimmed only for the fence test, so an indented fence counts; the line itself is stored
        // with its indentation.
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("```"))) {
            (open ? code : prose) += line + QLatin1Char('\n');
        } else if (!open) {
            flushProse();
            // A bare fence has no language. "``` bash" gives "bash", and the tag is never empty
            // because the trimmed line ends in a visible character.
            language = trimmed.size() == 3 ? std::nullopt : std::optional<QString>(trimmed.mid(3).trimmed());
            open = true;
        } else {
            // Inside a block any line starting with ``` closes it, and whatever follows the
            // backticks on that line is dropped.
            closeBlock();
        }
    }
};
} // namespace

QList<AiReplySegment> parseAiReply(const QString& reply)
{
    FenceScanner scan;
    for (const QString& line : reply.split(QLatin1Char('\n')))
        scan.line(line);
    scan.flushProse();
    // A reply that ends inside a block, for instance one cut short, still gives its code as a
    // segment.
    if (scan.open)
        scan.closeBlock();
    return scan.out;
}

AiPartialReply parseAiPartialReply(const QString& soFar)
{
    // Only whole lines can open or close a block; the line being written
    // stays in the tail.
    const qsizetype lastBreak = soFar.lastIndexOf(QLatin1Char('\n'));
    FenceScanner scan;
    // Without a line break nothing is scanned: left(-1) would return the whole text, and the
    // unfinished line would then appear twice.
    if (lastBreak >= 0)
        for (const QString& line : soFar.left(lastBreak).split(QLatin1Char('\n')))
            scan.line(line);
    AiPartialReply out;
    out.finished = scan.out;
    out.tailIsCode = scan.open;
    // For "Hi", "```bash" and an unfinished "ls" on three lines, finished holds "Hi", the tail is
    // "ls" and tailIsCode is true.
    out.tail = (scan.open ? scan.code : scan.prose) + soFar.mid(lastBreak + 1);
    // Only prose is trimmed; in code the spaces at the start of a line may matter.
    if (!scan.open)
        out.tail = out.tail.trimmed();
    return out;
}

QString aiReplyToPlainText(const QList<AiReplySegment>& segments)
{
    QString out;
    for (const AiReplySegment& s : segments) {
        if (const auto* t = std::get_if<AiReplyText>(&s))
            out += t->text;
        else
            out += std::get<AiReplyCode>(s).code;
        out += QLatin1Char('\n');
    }
    return out.trimmed();
}

nlohmann::ordered_json aiReplySegmentToMap(const AiReplySegment& segment)
{
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    if (const auto* t = std::get_if<AiReplyText>(&segment)) {
        m["k"] = "t";
        m["t"] = t->text.toStdString();
    } else {
        const auto& c = std::get<AiReplyCode>(segment);
        m["k"] = "c";
        m["c"] = c.code.toStdString();
        m["l"] = c.language ? nlohmann::ordered_json(c.language->toStdString()) : nlohmann::ordered_json(nullptr);
    }
    return m;
}

// Gives nullopt for a map it cannot read instead of throwing. A language that is missing, null or
// not a string reads as no language.
std::optional<AiReplySegment> aiReplySegmentFromMap(const nlohmann::ordered_json& map)
{
    if (!map.is_object())
        return std::nullopt;
    auto k = map.find("k");
    if (k == map.end() || !k->is_string())
        return std::nullopt;
    if (*k == "t") {
        auto t = map.find("t");
        if (t == map.end() || !t->is_string())
            return std::nullopt;
        return AiReplyText{QString::fromStdString(t->get<std::string>())};
    }
    if (*k == "c") {
        auto c = map.find("c");
        if (c == map.end() || !c->is_string())
            return std::nullopt;
        std::optional<QString> language;
        if (auto l = map.find("l"); l != map.end() && l->is_string())
            language = QString::fromStdString(l->get<std::string>());
        return AiReplyCode{QString::fromStdString(c->get<std::string>()), language};
    }
    return std::nullopt;
}

// The whole tag must match, in any case: "Bash" runs, "bash title" does not.
bool isRunnableLanguage(const std::optional<QString>& language)
{
    if (!language)
        return true;
    static const QStringList shells{QStringLiteral("bash"),    QStringLiteral("sh"),      QStringLiteral("shell"),
                                    QStringLiteral("console"), QStringLiteral("command"), QStringLiteral("linux")};
    return shells.contains(language->toLower());
}

// The limit does not count the added mark: 600 units with a limit of 500 become 501.
QString truncateForFollowUp(const QString& text, int limit, bool fromEnd)
{
    if (text.size() <= limit)
        return text;
    return fromEnd ? QStringLiteral("\u2026") + text.right(limit) : text.left(limit) + QStringLiteral("\u2026");
}

namespace {
// The question keeps its start and the answer its end when they are too long. Each empty string in
// the list becomes a blank line.
QString followUp(const QString& first, const QString& question, const QString& answer, const QString& last)
{
    const QString q = truncateForFollowUp(question.trimmed(), 500, false);
    const QString a = truncateForFollowUp(answer.trimmed(), 3000, true);
    return QStringList{first,
                       QString(),
                       QStringLiteral("Previous question:"),
                       q.isEmpty() ? QStringLiteral("(none)") : q,
                       QString(),
                       QStringLiteral("Previous answer:"),
                       a.isEmpty() ? QStringLiteral("(none)") : a,
                       QString(),
                       last}
        .join(QLatin1Char('\n'));
}
} // namespace

QString buildHowPrompt(const QString& question, const QString& answer)
{
    return followUp(QStringLiteral("How does this work? Explain the mechanism and internals step by step based on the "
                                   "previous exchange."),
                    question, answer,
                    QStringLiteral("Provide technical details and explain how the components interact."));
}

QString buildWhatNextPrompt(const QString& question, const QString& answer)
{
    return followUp(QStringLiteral("What should I do next based on the previous exchange?"), question, answer,
                    QStringLiteral("Give the safest useful next step and explain why."));
}

} // namespace tarvik

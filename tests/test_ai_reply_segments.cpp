/*
 * Checks how an AI reply is split into prose and code segments, how segments become plain text or
 * JSON, and how an exchange is quoted in follow-up prompts. Expected segments are written with the
 * small builders t() and c(), and show() turns a list into text for comparison. The parse table
 * covers fence handling line by line, while the remaining tests feed parsed or hand-built segments
 * to the converters.
 */
#include "features/ai/domain/ai_reply_segments.h"

#include <QTest>

using namespace tarvik;

namespace {
AiReplySegment t(const char* s)
{
    return AiReplyText{QString::fromUtf8(s)};
}
// Without a second argument the language is nullopt, meaning a bare fence, which is distinct from
// an empty tag.
AiReplySegment c(const char* code, std::optional<QString> lang = std::nullopt)
{
    return AiReplyCode{QString::fromUtf8(code), lang};
}
// Joins the JSON forms with "|", so a failing QCOMPARE prints readable text for both lists.
QString show(const QList<AiReplySegment>& list)
{
    QStringList out;
    for (const auto& s : list)
        out << QString::fromStdString(aiReplySegmentToMap(s).dump());
    return out.join(QLatin1Char('|'));
}
} // namespace

class TestAiReplySegments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QList<AiReplySegment>>("segments");
        // The line breaks next to the fences belong to neither neighbour, so the prose is "List
        // files:" without a newline.
        QTest::newRow("prose, bash block, prose")
            << "List files:\n```bash\nls -la\n```\nDone."
            << QList<AiReplySegment>{t("List files:"), c("ls -la", "bash"), t("Done.")};
        QTest::newRow("bare fence") << "```\nuptime\n```" << QList<AiReplySegment>{c("uptime")};
        // A fence may be indented. Blanks and the carriage return around the tag are stripped, but
        // "Bash" is not lowercased.
        QTest::newRow("tag with blanks, case kept")
            << "  ```  Bash  \r\necho hi\n```" << QList<AiReplySegment>{c("echo hi", QStringLiteral("Bash"))};
        // A reply cut off inside a block still yields its code, as if the fence had been closed.
        QTest::newRow("unclosed at end") << "Try:\n```sh\nfree -h\n"
                                         << QList<AiReplySegment>{t("Try:"), c("free -h", "sh")};
        // Prose made of blank lines alone gives no segment.
        QTest::newRow("two blocks, blank between")
            << "```\na\n```\n\n  \n```\nb\n```" << QList<AiReplySegment>{c("a"), c("b")};
        // Leading blank lines and indentation may matter to the code, so trimming is done at the
        // end alone.
        QTest::newRow("indent kept, trailing blank lines dropped")
            << "```\n\n  if x\n    y\n\n\n```" << QList<AiReplySegment>{c("\n  if x\n    y")};
        // Inside a block a fence line with a tag closes it and does not open another; "python" is
        // dropped and the rest is prose.
        QTest::newRow("tagged fence closes") << "```bash\nls\n```python\nprint()\n"
                                             << QList<AiReplySegment>{c("ls", "bash"), t("print()")};
        QTest::newRow("blanks only") << "  \n \t\n" << QList<AiReplySegment>{};
        QTest::newRow("mid-line backquotes are prose")
            << "use `ls` or a ```x``` here" << QList<AiReplySegment>{t("use `ls` or a ```x``` here")};
    }
    void parse()
    {
        QFETCH(QString, reply);
        QFETCH(QList<AiReplySegment>, segments);
        QCOMPARE(show(parseAiReply(reply)), show(segments));
        // Compares the segments themselves too, so the result does not rest on their JSON form
        // alone.
        QVERIFY(parseAiReply(reply) == segments);
    }

    void plainTextAndMapForm()
    {
        const auto segs = parseAiReply(QStringLiteral("Hi\n```bash\nls\n```\nBye"));
        // Fences and the language tag disappear, and segments are joined by one newline.
        QCOMPARE(aiReplyToPlainText(segs), QStringLiteral("Hi\nls\nBye"));
        QCOMPARE(aiReplyToPlainText({}), QString());
        // The exact string can be compared because ordered_json keeps keys in insertion order. A
        // missing language is written as null and not left out.
        QCOMPARE(QString::fromStdString(aiReplySegmentToMap(c("ls")).dump()),
                 QStringLiteral("{\"k\":\"c\",\"c\":\"ls\",\"l\":null}"));
        QCOMPARE(QString::fromStdString(aiReplySegmentToMap(t("x")).dump()),
                 QStringLiteral("{\"k\":\"t\",\"t\":\"x\"}"));
        for (const auto& s : segs)
            QVERIFY(aiReplySegmentFromMap(aiReplySegmentToMap(s)) == s);
        // An unknown kind, or text that is not a string, gives an empty result.
        QVERIFY(!aiReplySegmentFromMap(nlohmann::ordered_json::parse("{\"k\":\"x\",\"t\":\"a\"}")));
        QVERIFY(!aiReplySegmentFromMap(nlohmann::ordered_json::parse("{\"k\":\"t\",\"t\":5}")));
        // A language of the wrong type is forgiven: the code is kept and the 3 is read as no
        // language.
        const auto numLang = aiReplySegmentFromMap(nlohmann::ordered_json::parse("{\"k\":\"c\",\"c\":\"ls\",\"l\":3}"));
        QVERIFY(numLang && *numLang == c("ls"));
        // Code without a tag counts as runnable, and the tag is matched without regard to case.
        QVERIFY(isRunnableLanguage(std::nullopt));
        QVERIFY(isRunnableLanguage(QStringLiteral("BASH")));
        QVERIFY(!isRunnableLanguage(QStringLiteral("json")));
    }

    void followUps()
    {
        // Question and answer are each one character over their limits of 500 and 3000, so both
        // must be cut.
        const QString q501 = QString(501, QLatin1Char('q'));
        const QString a3001 = QStringLiteral("A") + QString(3000, QLatin1Char('a'));
        const QString how = buildHowPrompt(q501, a3001);
        const QStringList lines = how.split(QLatin1Char('\n'));
        // Checked before indexing, because QCOMPARE leaves the function on failure and lines[8]
        // would otherwise be out of range.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines[0],
                 QStringLiteral("How does this work? Explain the mechanism and internals step by step based on the "
                                "previous exchange."));
        // The question keeps its beginning, so the ellipsis comes last.
        QCOMPARE(lines[3], QString(500, QLatin1Char('q')) + QStringLiteral("\u2026"));
        // The answer keeps its end: the leading "A" is cut and the ellipsis stands first.
        QCOMPARE(lines[6], QStringLiteral("\u2026") + QString(3000, QLatin1Char('a')));
        QCOMPARE(lines[8], QStringLiteral("Provide technical details and explain how the components interact."));
        // A question of blanks is shown as "(none)", so the section is not left empty.
        QCOMPARE(
            buildWhatNextPrompt(QStringLiteral("  "), QStringLiteral("ok")),
            QStringLiteral("What should I do next based on the previous exchange?\n\nPrevious question:\n(none)\n\n"
                           "Previous answer:\nok\n\nGive the safest useful next step and explain why."));
    }
};

QTEST_GUILESS_MAIN(TestAiReplySegments)
#include "test_ai_reply_segments.moc"

/*
 * Sends a question with its context and earlier turns to a chat-completions endpoint or to the
 * on-device engine, and turns the outcome into one reply text or one exception. ask() checks the
 * configuration, picks the route, builds the body from the same message list a preview shows, and
 * feeds arriving pieces to a stream reader. What came back is then handled as a streamed answer,
 * as one whole JSON reply, or as an error response. The static helpers build, decode and describe
 * without touching the object, whose members are set in the constructor and not changed here, so
 * each ask keeps its progress in its own locals.
 */
#include "features/ai/data/ai_assistant_service.h"

#include "core/di/service_locator.h"
#include "core/logging/app_log.h"
#include "core/util/known_secrets.h"
#include "features/ai/domain/chat_stream_reader.h"
#include "features/ai/domain/secret_filter.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

namespace tarvik {

namespace {
void logError(const QString& message, const QString& tag, const QString& details,
              const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stack = std::nullopt)
{
    withAppLog([=](AppLog& log) { log.error(message, tag, details, error, stack); });
}

// The URI as it may appear in the log: never with credentials in it.
QString loggableUri(const QUrl& uri)
{
    return uri.toString(QUrl::RemoveUserInfo);
}
} // namespace

AiAssistantService::AiAssistantService(std::shared_ptr<HttpClient> http, std::shared_ptr<LocalInferenceEngine> engine,
                                       int timeLimitMs)
    : m_http(std::move(http)),
      m_engine(std::move(engine)),
      m_timeLimitMs(timeLimitMs)
{}

QUrl AiAssistantService::chatUri(const AiProviderConfig& config)
{
    QString base = (config.mode == AiMode::cloud ? config.endpoint : config.localEndpoint).trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString uri;
    if (config.mode == AiMode::local)
        uri = base.endsWith(QLatin1String("/v1")) ? base + QStringLiteral("/chat/completions")
                                                  : base + QStringLiteral("/v1/chat/completions");
    else
        uri = base + QStringLiteral("/chat/completions");
    // StrictMode reports a malformed address as an error, where the tolerant default would try to
    // repair it and send the request to a guess.
    QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        throw AppError(QStringLiteral("Invalid AI endpoint URL: ") + url.errorString());
    return url;
}

QString AiAssistantService::outgoingUserPrompt(const AiProviderConfig& config, const AiContextPacket& packet,
                                               const QString& question)
{
    const QString prompt = packet.buildUserPrompt(question);
    // Filtering runs on the finished prompt, so it covers the question as well as the context
    // around it.
    return config.filtersSecrets() ? SecretFilter::redact(prompt) : prompt;
}

QList<AiChatMessage> AiAssistantService::outgoingHistory(const AiProviderConfig& config,
                                                         const QList<AiChatMessage>& history)
{
    // The loop changes this copy; the caller's history keeps its text.
    QList<AiChatMessage> out = history;
    if (config.filtersSecrets())
        for (AiChatMessage& m : out)
            m.content = SecretFilter::redact(m.content);
    return out;
}

AiSentRequest AiAssistantService::outgoingRequest(const AiProviderConfig& config, const AiContextPacket& packet,
                                                 const QString& question, const QList<AiChatMessage>& history)
{
    AiSentRequest out;
    const QString model = config.model.trimmed().isEmpty() ? QStringLiteral("gpt-4o-mini") : config.model.trimmed();
    // The same test as in ask(): local mode without a server address means the on-device engine.
    // The two must agree, or a preview would name a destination that is not used. The file name is
    // shown without its folder.
    if (config.mode == AiMode::local && config.localEndpoint.trimmed().isEmpty()) {
        out.destination = QStringLiteral("The on-device model ") + QFileInfo(config.localModelPath.trimmed()).fileName();
    } else {
        QString where;
        // An address that does not parse must not stop the description, so the text as entered
        // stands in for the URI.
        try {
            where = loggableUri(chatUri(config));
        } catch (const AppError&) {
            where = config.mode == AiMode::cloud ? config.endpoint : config.localEndpoint;
        }
        // arg() binds to the last literal alone, so a "%1" within the address is left as it is.
        out.destination = (config.mode == AiMode::cloud ? QStringLiteral("The cloud endpoint ")
                                                        : QStringLiteral("The local server "))
            + where + QStringLiteral(" (model %1)").arg(model);
    }
    out.messages << AiChatMessage{QStringLiteral("system"), AiContextPacket::buildSystemPrompt()};
    out.messages << outgoingHistory(config, history);
    out.messages << AiChatMessage{QStringLiteral("user"), outgoingUserPrompt(config, packet, question)};
    return out;
}

QByteArray AiAssistantService::requestBody(const AiProviderConfig& config, const AiContextPacket& packet,
                                           const QString& question, const QList<AiChatMessage>& history,
                                           bool stream)
{
    using json = nlohmann::ordered_json;
    // The fallback must match the one in outgoingRequest(), which names the model to the user.
    const QString model = config.model.trimmed().isEmpty() ? QStringLiteral("gpt-4o-mini") : config.model.trimmed();
    json messages = json::array();
    auto message = [](const QString& role, const QString& content) {
        json m = json::object();
        m["role"] = role.toStdString();
        m["content"] = content.toStdString();
        return m;
    };
    for (const AiChatMessage& m : outgoingRequest(config, packet, question, history).messages)
        messages.push_back(message(m.role, m.content));
    // ordered_json writes members in the order they are added; the plain json type would sort them
    // by name. The strings went through toStdString(), which yields UTF-8, as dump() throws on
    // anything else.
    json body = json::object();
    body["model"] = model.toStdString();
    body["messages"] = messages;
    body["temperature"] = 0.2;
    // The member is left out, not set to false, when no stream is wanted.
    if (stream)
        body["stream"] = true;
    return QByteArray::fromStdString(body.dump());
}

QString AiAssistantService::extractContent(const QString& body)
{
    // With exceptions turned off, bad JSON gives a discarded value. Each level's type is checked
    // before going deeper, so an unexpected shape such as {"choices":[]} ends in an empty string
    // and not in a throw.
    const auto parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return QString();
    auto choices = parsed.find("choices");
    if (choices == parsed.end() || !choices->is_array() || choices->empty())
        return QString();
    const auto& first = (*choices)[0];
    if (!first.is_object())
        return QString();
    auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return QString();
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return QString();
    return QString::fromStdString(content->get<std::string>());
}

QString AiAssistantService::describeUnreadable(const QString& body)
{
    // The parser reports its position in bytes, so the length compared with it must be that of the
    // UTF-8 text, not the count of QChars.
    const std::string bytes = body.toStdString();
    // Nothing to describe: the caller reports an empty reply instead.
    if (body.trimmed().isEmpty())
        return {};
    try {
        // Parsed again, this time with exceptions, because the position of the failure tells the
        // two cases apart: {"choices": is 11 bytes and fails only once they run out, so it counts
        // as cut off, while "Bad gateway" fails on its first byte and counts as not JSON.
        const auto parsed = nlohmann::json::parse(bytes);
        if (!parsed.is_discarded())
            return {}; // JSON, only without a reply in it
    } catch (const nlohmann::json::parse_error& e) {
        // Valid as far as it goes, and it stops at the end: the rest never
        // came (the connection was cut, or the server gave up).
        if (e.byte >= bytes.size())
            return QStringLiteral("The AI endpoint's reply ended before it was complete (%1 bytes arrived); the "
                                  "connection may have been cut.")
                .arg(bytes.size());
    }
    return QStringLiteral("The AI endpoint's reply is not the JSON it should be: ") + safeBody(body);
}

QString AiAssistantService::serverMessage(const QString& body, const QByteArray& contentType)
{
    // Parameters are dropped and case is ignored: "Text/HTML; charset=utf-8" gives "text/html".
    const QByteArray mime = contentType.split(';').value(0).trimmed().toLower();
    const QString trimmed = body.trimmed();
    // JSON: the usual places an API puts its reason.
    if (trimmed.startsWith(QLatin1Char('{'))) {
        // Text that starts with a brace but does not parse is no object, and falls through to the
        // steps below.
        const auto json = nlohmann::json::parse(trimmed.toStdString(), nullptr, false);
        if (json.is_object()) {
            auto text = [](const nlohmann::json& v) -> QString {
                return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
            };
            QString said;
            // "error" may be a string or an object holding "message", and it wins over the
            // top-level members: {"error":{"message":"Bad key"},"detail":"x"} gives "Bad key". A
            // value that is not a string counts as empty, so the search goes on.
            if (auto e = json.find("error"); e != json.end()) {
                said = text(*e);
                if (said.isEmpty() && e->is_object())
                    if (auto m = e->find("message"); m != e->end())
                        said = text(*m);
            }
            for (const char* key : {"message", "detail"})
                if (said.isEmpty())
                    if (auto m = json.find(key); m != json.end())
                        said = text(*m);
            if (!said.trimmed().isEmpty())
                return safeBody(said.simplified());
        }
    }
    // HTML: its title, or its text without the markup.
    if (mime == "text/html" || trimmed.startsWith(QLatin1Char('<'))) {
        // The lazy match and its limit of 2000 characters keep the search short on a page whose
        // title is never closed; a longer title does not match, and the page's text is used
        // instead.
        static const QRegularExpression title(QStringLiteral("<title[^>]*>([\\s\\S]{0,2000}?)</title>"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = title.match(trimmed.left(100000));
        QString said = m.hasMatch() ? m.captured(1) : QString();
        if (said.trimmed().isEmpty()) {
            static const QRegularExpression scripts(
                QStringLiteral("<(script|style)[^>]*>[\\s\\S]*?</\\1>"), QRegularExpression::CaseInsensitiveOption);
            static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
            said = trimmed.left(100000);
            // Scripts and styles go before the tags: with their tags removed first, their source
            // would be left standing as text. Each tag becomes a space so that "<p>a</p><p>b</p>"
            // reads "a b", once simplified() has joined the runs of white space.
            said.remove(scripts);
            said.replace(tags, QStringLiteral(" "));
        }
        said.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        if (!said.trimmed().isEmpty())
            return safeBody(said.simplified());
    }
    return safeBody(body);
}

QString AiAssistantService::safeBody(const QString& body)
{
    QString t = body.trimmed();
    if (t.size() <= 200)
        return t;
    // With the ellipsis a shortened text is 201 characters long.
    return t.left(200) + QStringLiteral("\u2026");
}

QString AiAssistantService::decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mime = parts.value(0).trimmed().toLower();
    // Begins at 1 because part 0 is the media type. The parameter's name is matched in any case
    // and its quotes are taken off: Charset="utf-8" gives utf-8.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (charset.isEmpty() && mime == "application/json")
        charset = "utf-8";
    if (!charset.isEmpty()) {
        // A charset name Qt does not know makes the decoder invalid, and the text is then read as
        // Latin-1, which has a character for each byte and so cannot fail.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}

// Parameters are taken by value because a coroutine outlives the call that started it: references
// could dangle after the first co_await. The result is trimmed and never empty on the HTTP route.
// A stop throws InferenceStopped, an answer that ended early throws AiAnswerIncomplete with its
// text, and a transport failure before any text is passed on as it came.
QCoro::Task<QString> AiAssistantService::ask(AiProviderConfig config, AiContextPacket packet, QString question,
                                             QList<AiChatMessage> history, std::stop_token stop,
                                             AnswerSoFar soFar)
{
    const QStringList problems = config.validationErrors();
    if (!problems.isEmpty())
        throw AiAssistantException(problems.join(QLatin1Char('\n')));
    // Decided before chatUri(), since there is no server address to build a URI from.
    if (config.mode == AiMode::local && config.localEndpoint.trimmed().isEmpty()) {
        QString reply = co_await askEmbedded(config, packet, question, history, stop, soFar);
        co_return reply;
    }
    const QUrl uri = chatUri(config);
    const QString tag = config.mode == AiMode::cloud ? QStringLiteral("AI:CLOUD") : QStringLiteral("AI:SERVER");
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    const QString key = config.apiKey.trimmed();
    // Whatever the endpoint sends back (an error page that repeats the
    // request's headers) never carries the key on into a message or the log.
    KnownSecrets::remember(key, QStringLiteral("API key"));
    // Without a key the header is left out, not sent as a bare "Bearer ".
    if (!key.isEmpty())
        headers.append({"Authorization", "Bearer " + key.toUtf8()});
    const QByteArray body = requestBody(config, packet, question, history, /*stream=*/true);

    // The stream is read as it comes; a server that ignores "stream" sends
    // one JSON reply, which the reader passes over and which is read whole
    // below.
    auto reader = std::make_shared<ChatStreamReader>();
    // The callback shares ownership of the reader, so the reader lives as long as any copy of the
    // callback. soFar gets the whole text up to now, not just the new piece, and is called only
    // when feed() reports a change.
    auto onData = [reader, soFar](const QByteArray& piece) {
        if (reader->feed(piece) && soFar)
            soFar(reader->text());
    };
    HttpResponse response;
    // Set only when a request failed after some text had arrived; it then carries the reason to
    // the streamed branch below.
    std::optional<QString> broken;
    try {
        response = co_await m_http->postStreamed(uri, headers, body, m_timeLimitMs, maxReplyBytes, onData, stop);
    } catch (const HttpStoppedError&) {
        // finish() comes before text() so that a last event without its blank line still counts
        // towards the partial answer.
        reader->finish();
        throw InferenceStopped(reader->text());
    } catch (const HttpError& e) {
        // Part of a streamed answer came before the failure: it is kept, and
        // the failure says why it ends there.
        reader->finish();
        if (reader->text().isEmpty()) {
            logError(QStringLiteral("AI network request failed: ") + errorText(e), tag,
                     QStringLiteral("URI: ") + loggableUri(uri), errorText(e), errorStackTrace(e));
            // A bare throw keeps the exception's own type for the caller.
            throw;
        }
        // maxReplyBytes is 8388608, so the message says 8 MB.
        broken = dynamic_cast<const HttpTooLargeError*>(&e)
            ? QStringLiteral("The answer was cut at %1 MB; the rest was not read.").arg(maxReplyBytes / 1048576)
            : QStringLiteral("The answer broke off: ") + errorText(e);
    } catch (const std::exception& e) {
        // Only the URI goes to the log: never the key or the headers.
        logError(QStringLiteral("AI network request failed: ") + errorText(e), tag,
                 QStringLiteral("URI: ") + loggableUri(uri), errorText(e), errorStackTrace(e));
        throw;
    }
    // The last event may lack its blank line; a streamed answer is the
    // reader's, and its body is never decoded again.
    const bool grewAtEnd = reader->finish();
    // Any one sign is enough. The content type covers a stream that closed without a single event:
    // it is reported as an empty reply, not parsed as JSON.
    const bool streamed = reader->events() > 0 || broken
        || response.contentType.split(';').value(0).trimmed().toLower() == "text/event-stream";
    // After a failure the response was never assigned, so its status says nothing and broken
    // decides alone. An event stream with another status goes on to the error handling at the end.
    if (streamed && (response.status == 200 || broken)) {
        // Text that finish() added has not been shown yet; the listener gets it before this branch
        // returns or throws.
        if (grewAtEnd && soFar)
            soFar(reader->text());
        if (reader->skippedEvents() > 0)
            logError(QStringLiteral("%1 of %2 events of a streamed AI reply could not be read and were skipped")
                         .arg(reader->skippedEvents())
                         .arg(reader->events()),
                     tag, QStringLiteral("URI: ") + loggableUri(uri));
        const QString content = reader->text();
        // The order of the checks matters: a broken transfer explains more than a lacking end
        // mark, and the server's own error more than an empty text.
        if (broken)
            throw AiAnswerIncomplete(*broken, content);
        if (reader->error()) {
            const QString said = QStringLiteral("The AI endpoint stopped with an error: ")
                + safeBody(reader->error()->simplified());
            logError(said, tag, QStringLiteral("URI: ") + loggableUri(uri));
            // With no text there is nothing to keep, so this is a plain failure; otherwise the
            // text travels along in the exception.
            if (content.trimmed().isEmpty())
                throw AiAssistantException(said);
            throw AiAnswerIncomplete(said, content);
        }
        if (content.trimmed().isEmpty()) {
            // Events that were skipped may have held the answer, so this is not called an empty
            // reply.
            if (reader->skippedEvents() > 0)
                throw AiAssistantException(
                    QStringLiteral("The AI endpoint's streamed reply could not be read (%1 events skipped).")
                        .arg(reader->skippedEvents()));
            throw AiAssistantException(QStringLiteral("AI endpoint returned an empty reply."));
        }
        // No end mark and no finish reason: the server or the connection
        // stopped short, though the body closed cleanly.
        if (!reader->isDone())
            throw AiAnswerIncomplete(
                QStringLiteral("The answer may be incomplete: the stream ended without saying it was finished."),
                content);
        co_return content.trimmed();
    }
    // A long reply is decoded and parsed on a worker: megabytes of JSON are
    // tens of milliseconds the UI thread need not spend.
    struct Decoded {
        // Both are kept: the content is the answer, and the full text serves the messages and the
        // log when there is none.
        QString text;
        QString content;
    };
    // Captures nothing and takes its arguments by value, so the worker shares no local of this
    // coroutine, which is suspended meanwhile.
    auto decode = [](QByteArray body, QByteArray contentType) {
        Decoded d;
        d.text = decodeBody(body, contentType);
        d.content = extractContent(d.text).trimmed();
        return d;
    };
    Decoded decoded;
    // Up to 65536 bytes are decoded right here; beyond that the work moves to a thread pool.
    if (response.body.size() > qsizetype{64} * 1024) {
        QFuture<Decoded> work = QtConcurrent::run(decode, response.body, response.contentType);
        decoded = co_await work;
    } else {
        decoded = decode(response.body, response.contentType);
    }
    const QString text = decoded.text;
    if (response.status == 200) {
        const QString content = decoded.content;
        if (content.isEmpty()) {
            // An empty description means blank text or valid JSON without a reply, and both get
            // the general message below.
            const QString problem = describeUnreadable(text);
            if (!problem.isEmpty()) {
                logError(problem, tag, QStringLiteral("URI: %1\nBody: %2").arg(loggableUri(uri), text));
                throw AiAssistantException(problem);
            }
            throw AiAssistantException(QStringLiteral("AI endpoint returned an empty reply."));
        }
        co_return content;
    }
    // One pass of arg(): a "%1" inside the body or the URI stays as it is.
    const QString message = QStringLiteral("AI endpoint replied %1: %2")
                                .arg(QString::number(response.status), serverMessage(text, response.contentType));
    logError(message, tag,
             QStringLiteral("URI: %1\nStatus code: %2\nBody: %3")
                 .arg(loggableUri(uri), QString::number(response.status), text));
    // The short message goes with the whole body as details; a blank body gives none, so that no
    // empty view is offered.
    throw AiAssistantException(message, text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text));
}

// Runs the on-device engine and turns an unexpected failure into one message for the user, with
// the facts about the model file in the log. The engine gets the same filtered prompt and history
// that an HTTP request would carry.
QCoro::Task<QString> AiAssistantService::askEmbedded(AiProviderConfig config, AiContextPacket packet, QString question,
                                                     QList<AiChatMessage> history, std::stop_token stop,
                                             AnswerSoFar soFar)
{
    const QString path = config.localModelPath.trimmed();
    std::optional<QString> failure;
    std::optional<QString> stack;
    try {
        // Named first: g++ 12 mishandles temporaries inside co_await.
        const QString system = AiContextPacket::buildSystemPrompt();
        const QString user = outgoingUserPrompt(config, packet, question);
        const QList<AiChatMessage> sentHistory = outgoingHistory(config, history);
        QString reply = co_await m_engine->generate(sentHistory, path, system, user, stop, soFar);
        co_return reply;
    } catch (const AiAssistantException&) {
        // This and a stop are passed on unchanged; neither should be reworded as a failure of the
        // model.
        throw;
    } catch (const InferenceStopped&) {
        throw;
    } catch (const std::exception& e) {
        // Copied out because the exception ends with its handler. The other ways out of the try
        // block return or throw, so failure has a value whenever the code below runs.
        failure = errorText(e);
        stack = errorStackTrace(e);
    }
    // isFile() is false for a folder as well as for a path that does not exist, and the size is
    // then logged as 0.
    const QFileInfo file(path);
    const bool exists = file.isFile();
    const qint64 size = exists ? file.size() : 0;
    // The arguments are filled in together, so a "%2" in the path stays as it is. A file of
    // 1572864 bytes is shown as 1.5 MB.
    logError(QStringLiteral("On-device AI inference failed: ") + *failure, QStringLiteral("AI:LOCAL"),
             QStringLiteral("Model path: %1\nFile exists: %2\nFile size: %3 bytes (%4 MB)")
                 .arg(path, exists ? QStringLiteral("true") : QStringLiteral("false"), QString::number(size),
                      QString::number(size / 1048576.0, 'f', 1)),
             failure, stack);
    throw AiAssistantException(QStringLiteral("On-device model failed. Is the GGUF file present and valid? (")
                               + *failure + QStringLiteral(")"));
}

} // namespace tarvik

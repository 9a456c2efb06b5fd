/*
 * Turns the bytes of a server-sent event stream into the growing text of one answer. feed cuts the
 * bytes into lines, line gathers the data fields of an event, and a blank line makes dispatch
 * parse them as JSON. Half-read lines and events stay in members between calls, so one object
 * serves one reply, with finish called after the last feed. Growth is reported through m_grew,
 * since one call may dispatch several events.
 */
#include "features/ai/domain/chat_stream_reader.h"

#include <nlohmann/json.hpp>

namespace tarvik {

namespace {
QString textOf(const nlohmann::json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}
} // namespace

bool ChatStreamReader::feed(QByteArrayView bytes)
{
    m_grew = false;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        // The LF of a CR LF split between two pieces ends nothing.
        if (c == '\n' && i == 0 && m_afterCr) {
            m_afterCr = false;
            start = 1;
            continue;
        }
        m_afterCr = false;
        if (!m_lineTooLong)
            m_line.append(bytes.sliced(start, i - start));
        if (m_lineTooLong) {
            ++m_skipped;
            m_lineTooLong = false;
        } else {
            line(m_line);
        }
        m_line.clear();
        // A CR LF within one piece is a single line end. When CR is the last byte, m_afterCr
        // remembers it for the next call; otherwise the LF would count as a blank line and end the
        // event early.
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            ++i;
        else
            m_afterCr = c == '\r' && i + 1 == n;
        start = i + 1;
    }
    if (start < n) {
        m_afterCr = false;
        // A line without an end, held until its end comes; bounded, so a
        // server that never sends one cannot grow it without limit.
        if (!m_lineTooLong) {
            if (m_line.size() + (n - start) > maxEventBytes) {
                m_line.clear();
                // From here the rest of the line is dropped until its end, where it counts as one
                // skipped event.
                m_lineTooLong = true;
            } else {
                m_line.append(bytes.sliced(start));
            }
        }
    }
    return m_grew;
}

bool ChatStreamReader::finish()
{
    m_grew = false;
    // A last line without an end is handled first, because it may belong to the event dispatched
    // below.
    if (!m_line.isEmpty() && !m_lineTooLong)
        line(m_line);
    m_line.clear();
    if (m_hasData)
        dispatch();
    return m_grew;
}

void ChatStreamReader::line(QByteArrayView text)
{
    if (m_first) {
        m_first = false;
        if (text.startsWith("\xEF\xBB\xBF"))
            text = text.sliced(3);
    }
    if (text.isEmpty()) {
        if (m_hasData)
            dispatch();
        return;
    }
    if (text.front() == ':')
        return; // a comment (servers send them to keep the line open)
    const qsizetype colon = text.indexOf(':');
    const QByteArrayView field = colon < 0 ? text : text.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : text.sliced(colon + 1);
    // One space after the colon belongs to the format; further ones are data, so "data:  x" yields
    // " x".
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (field != "data")
        return;
    if (m_hasData)
        m_data.append('\n');
    m_hasData = true;
    // Once too long, the event's later data lines are dropped too, until dispatch resets the flag.
    if (m_dataTooLong || m_data.size() + value.size() > maxEventBytes) {
        m_dataTooLong = true;
        m_data.clear();
        return;
    }
    m_data.append(value);
}

bool ChatStreamReader::dispatch()
{
    // The state is cleared before parsing, so each early return below leaves it ready for the next
    // event.
    const QByteArray data = m_data;
    const bool tooLong = m_dataTooLong;
    m_data.clear();
    m_hasData = false;
    m_dataTooLong = false;
    ++m_events;
    if (tooLong) {
        ++m_skipped;
        return false;
    }
    if (data.trimmed() == "[DONE]") {
        m_done = true;
        return false;
    }
    // The last argument turns exceptions off: bad JSON comes back as a discarded value.
    const auto parsed = nlohmann::json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        ++m_skipped;
        return false;
    }
    if (auto e = parsed.find("error"); e != parsed.end() && !e->is_null()) {
        QString said = textOf(*e);
        if (said.isEmpty() && e->is_object())
            if (auto m = e->find("message"); m != e->end())
                said = textOf(*m);
        m_error = said.isEmpty() ? QString::fromStdString(e->dump()) : said;
        return false;
    }
    auto choices = parsed.find("choices");
    if (choices == parsed.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return false; // usage and other bookkeeping events
    const auto& choice = (*choices)[0];
    QString piece;
    for (const char* holder : {"delta", "message"}) {
        if (auto d = choice.find(holder); d != choice.end() && d->is_object())
            if (auto c = d->find("content"); c != d->end())
                piece += textOf(*c);
    }
    // The finish reason may come together with text, so the piece is still added after it.
    if (auto f = choice.find("finish_reason"); f != choice.end() && f->is_string()) {
        m_finishReason = textOf(*f);
        m_done = true;
    }
    if (piece.isEmpty())
        return false;
    m_text += piece;
    m_grew = true;
    return true;
}

} // namespace tarvik

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tarvik {

// Reads a streamed chat-completions reply (server-sent events, as the
// OpenAI-compatible API sends them) piece by piece as it arrives. Lines may
// end in CR LF, LF or CR, and a piece may end anywhere, a line's end or a
// character included. Each event's data is JSON: the text of
// choices[0].delta.content is added to the answer (choices[0].message.content
// too, for servers that send the whole message in one event); an "error"
// member is the server's error; "[DONE]" ends the stream. Comments, other
// fields and events without content are passed over. An event that is not
// JSON, or whose data is longer than `maxEventBytes`, is skipped and counted.
class ChatStreamReader {
public:
    static constexpr qsizetype maxEventBytes = qsizetype{1} << 20;

    // True when the answer grew.
    bool feed(QByteArrayView bytes);
    // The body ended: an event whose blank line never came is still read.
    // True when the answer grew.
    bool finish();

    const QString& text() const { return m_text; }
    // "[DONE]" came, or a choice gave its finish reason.
    bool isDone() const { return m_done; }
    int skippedEvents() const { return m_skipped; }
    int events() const { return m_events; }
    // What the server said in an error event, when it sent one.
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& finishReason() const { return m_finishReason; }

private:
    void line(QByteArrayView line);
    bool dispatch();

    QByteArray m_line;
    bool m_lineTooLong = false;
    bool m_afterCr = false;
    bool m_first = true;
    QByteArray m_data;
    bool m_hasData = false;
    bool m_dataTooLong = false;
    QString m_text;
    bool m_grew = false;
    bool m_done = false;
    int m_skipped = 0;
    int m_events = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_finishReason;
};

} // namespace tarvik

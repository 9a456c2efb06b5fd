/*
 * Removes terminal control strings from output, passes other text through, and keeps the payloads
 * of OSC 7 and OSC 133 as reports to be collected separately. The parser state lives in members,
 * so a string split over several `filter` calls is still recognised.
 */
#include "features/terminal/domain/control_string_filter.h"

#include <utility>

namespace tarvik {

namespace {
bool startsString(char16_t c)
{
    return c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_';
}
// The single-character forms of the same openers, each 0x40 above its letter: `]` is 0x5D, so ESC
// ] becomes 0x9D.
bool startsC1String(char16_t c)
{
    return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F;
}
} // namespace

void ControlStringFilter::endString()
{
    if (m_osc && (m_payload.startsWith(QLatin1String("7;")) || m_payload.startsWith(QLatin1String("133;"))))
        m_reports.append(m_payload);
    m_payload.clear();
    // Bounded: a program that writes marks and nobody reading them.
    if (m_reports.size() > 64)
        m_reports.remove(0, m_reports.size() - 64);
}

QStringList ControlStringFilter::takeShellReports()
{
    return std::exchange(m_reports, {});
}

QString ControlStringFilter::filter(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (m_state) {
        case State::text:
            if (c == 0x1B) {
                // The escape is held back until the next character decides its meaning, even if
                // that arrives in the next call.
                m_state = State::escape;
            } else if (startsC1String(c)) {
                m_state = State::string;
                m_osc = c == 0x9D;
                m_length = 0;
                m_payload.clear();
            } else {
                out.append(ch);
            }
            break;
        case State::escape:
            if (startsString(c)) {
                m_state = State::string;
                m_osc = c == u']';
                m_length = 0;
                m_payload.clear();
            } else {
                // Not a control string: the escape goes on to stripAnsi.
                out.append(QChar(0x1B));
                if (c == 0x1B)
                    break; // ESC ESC: the second may start one
                out.append(ch);
                m_state = State::text;
            }
            break;
        case State::string:
            if (c == 0x1B) {
                // This may be the first half of the terminator ESC \, so the string is not ended
                // yet.
                m_state = State::stringEscape;
            } else if (c == 0x9C || (m_osc && c == 0x07)) {
                // BEL ends only an OSC; in the other strings it is swallowed as content.
                endString();
                m_state = State::text;
            } else if (++m_length >= maxStringLength) {
                // A string that reaches the limit is given up without a report, so one that is
                // never terminated cannot swallow all later output.
                m_payload.clear();
                m_state = State::text;
            } else if (m_osc) {
                m_payload.append(ch);
            }
            break;
        case State::stringEscape:
            if (c == u'\\') {
                endString();
                m_state = State::text; // ST
                break;
            }
            // An aborted string yields no report: after `ESC ] 7;x ESC [`, the payload is lost and
            // `ESC [` goes to the output.
            m_payload.clear();
            // Any other escape aborts the string and starts a sequence of
            // its own, as terminals do.
            if (startsString(c)) {
                m_state = State::string;
                m_osc = c == u']';
                m_length = 0;
                m_payload.clear();
            } else if (c == 0x1B) {
                m_state = State::escape;
            } else {
                out.append(QChar(0x1B));
                out.append(ch);
                m_state = State::text;
            }
            break;
        }
    }
    return out;
}

} // namespace tarvik

#include "http/search_answer.h"

#include <cstdint>

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is not one (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t utf8Length(std::string_view text) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint32_t low = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, low = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = 0x10000;
    else
        return 0;
    if (text.size() < length)
        return 0;
    uint32_t point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    size_t plain = 0; // the start of the run of bytes that go out as they are
    const auto flush = [&](size_t upTo) { out.append(text.data() + plain, upTo - plain); };
    for (size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            const size_t length = c < 0x80 ? 1 : utf8Length(text.substr(i));
            if (length > 0) {
                i += length;
                continue;
            }
            flush(i);
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that starts no character
            plain = ++i;
            continue;
        }
        flush(i);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        plain = ++i;
    }
    flush(text.size());
    out += '"';
}

namespace {

// One entry of the answer; `thumbs` empty: the service's own picture of it.
void appendEntry(std::string& out, std::string_view id, std::string_view title,
                 const std::vector<std::string>& thumbs, std::string_view simpleData,
                 const std::string& base, std::optional<uint32_t> saidAtMs = std::nullopt,
                 std::string_view watchAt = {}) {
    out += "{\"id\":";
    appendJsonString(out, id);
    out += ",\"title\":";
    appendJsonString(out, title);
    out += ",\"thumb\":[";
    if (thumbs.empty()) {
        std::string own = base;
        own += "/thumbnails/";
        own += id;
        own += ".jpg";
        appendJsonString(out, own);
    }
    for (size_t i = 0; i < thumbs.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonString(out, thumbs[i]);
    }
    out += "],\"simple_data\":";
    appendJsonString(out, simpleData);
    if (saidAtMs) {
        // Seconds to a tenth, written by hand: no locale's decimal point.
        out += ",\"said_at\":";
        out += std::to_string(*saidAtMs / 1000);
        out += '.';
        out += char('0' + *saidAtMs / 100 % 10);
    }
    if (!watchAt.empty()) {
        out += ",\"watch_at\":";
        appendJsonString(out, watchAt);
    }
    out += '}';
}

} // namespace

std::string searchAnswer(const std::vector<SourceEntry>& entries, const std::string& base) {
    SearchAnswerPieces pieces(nullptr, {}, entries, base);
    std::string out, piece;
    while (pieces.next(piece))
        out += piece;
    return out;
}

SearchAnswerPieces::SearchAnswerPieces(const Source* source, std::vector<size_t> places,
                                       std::vector<SourceEntry> more, std::string base)
    : m_source(source)
    , m_places(std::move(places))
    , m_more(std::move(more))
    , m_base(std::move(base)) {}

bool SearchAnswerPieces::next(std::string& piece, size_t size) {
    piece.clear();
    if (m_ended)
        return false;
    if (m_next == 0)
        piece += '[';
    static const std::vector<std::string> none;
    const size_t all = m_places.size() + m_more.size();
    while (m_next < all && piece.size() < size) {
        if (m_next > 0)
            piece += ',';
        if (m_next < m_places.size()) {
            const CardView card = m_source->cardAt(m_places[m_next]);
            appendEntry(piece, card.id, card.title, none, card.simpleData, m_base);
        } else {
            const SourceEntry& entry = m_more[m_next - m_places.size()];
            appendEntry(piece, entry.id, entry.title, entry.thumbs, entry.simpleData, m_base,
                        entry.saidAtMs, entry.watchAt);
        }
        ++m_next;
    }
    if (m_next == all) {
        piece += ']';
        m_ended = true;
    }
    m_written += piece.size();
    return true;
}

#include "video_card.h"

#include "json_files.h"
#include "utf8.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const std::string* textMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

const std::string* thumbAddress(const Json& entry) {
    const auto it = entry.find("thumb");
    if (it == entry.end())
        return nullptr;
    if (it->is_string())
        return &it->get_ref<const std::string&>();
    if (it->is_array() && !it->empty() && it->front().is_string())
        return &it->front().get_ref<const std::string&>();
    return nullptr;
}

std::optional<double> saidAtOf(const Json& entry) {
    const auto it = entry.find("said_at");
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    return momentOf(it->get<double>());
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Which bytes stand for themselves inside a string of the compact form: printable ASCII but the
// quote and the backslash (bytes of 0x80 and more are checked as UTF-8).
constexpr std::array<bool, 128> kPlain = [] {
    std::array<bool, 128> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[size_t(c)] = true;
    table['"'] = table['\\'] = false;
    return table;
}();

// One pass over a text in the writer's compact form. Anything else makes a step return false,
// and the text goes to parseJson: this reader says nothing of what is wrong, only that it does
// not take the text, so it never needs to agree with parseJson on an error.
class CompactScanner {
public:
    explicit CompactScanner(std::string_view text)
        : m_p(text.data())
        , m_end(text.data() + text.size()) {}

    // With no console text wanted, each entry's texts are dropped once its card has them.
    std::optional<CardList> list(std::string* consoleText) {
        CardList cards;
        std::string& console = consoleText ? *consoleText : m_scratch;
        m_console = &console;
        const size_t before = console.size();
        const auto refuse = [&] {
            console.resize(before);
            return std::nullopt;
        };
        // No room is reserved from a guess at the answer's size: what is taken grows with what
        // is read (on Windows the heap commits whatever is reserved, used or not).
        if (m_p == m_end || *m_p != '[' || !enter())
            return refuse();
        *m_console += '[';
        if (m_p < m_end && *m_p == ']')
            ++m_p;
        else if (!elements(cards, consoleText != nullptr, /*part=*/false))
            return refuse();
        *m_console += ']';
        if (m_p != m_end)
            return refuse();
        cards.shrinkToFit();
        return cards;
    }

    // A part of a list's elements, from an element's start to the end of the text (no brackets,
    // as if inside the list): its cards, and their console text appended to `consoleText`.
    std::optional<CardList> part(std::string* consoleText) {
        CardList cards;
        m_console = consoleText ? consoleText : &m_scratch;
        ++m_depth; // inside the list
        if (!elements(cards, consoleText != nullptr, /*part=*/true))
            return std::nullopt;
        return cards;
    }

private:
    // Elements and the commas between them, up to the list's closing bracket (left for the
    // caller) or, for a part, exactly to the end of the text.
    bool elements(CardList& cards, bool keepConsole, bool part) {
        while (true) {
            if (!entry(cards))
                return false;
            if (!keepConsole)
                m_scratch.clear();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                *m_console += ", ";
                continue;
            }
            if (part)
                return m_p == m_end;
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    // Whether the eight bytes at `p` are all printable ASCII but the quote and the backslash:
    // no byte of 0x80 or more, none below 0x20, none equal to either.
    static bool plainAscii(const char* p) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        const std::uint64_t control = (word - ones * 0x20) & ~word & highs; // a byte below 0x20
        return ((word & highs) | control | hasZero(word ^ (ones * '"')) |
                hasZero(word ^ (ones * '\\'))) == 0;
    }

    // A span of the console text: where a string's own text went.
    struct Span {
        size_t begin = 0;
        size_t end = 0;
        bool set = false;
    };

    std::string_view text(const Span& span) const {
        return std::string_view(*m_console).substr(span.begin, span.end - span.begin);
    }

    // An element of the list: its card when it is an object that has one, a placeholder
    // otherwise.
    bool entry(CardList& cards) {
        if (m_p == m_end || *m_p != '{') {
            cards.addPlaceholder();
            return value(nullptr);
        }
        Span title, thumb, simpleData, id, watchAt, saidAt;
        const auto memberValue = [&](std::string_view key) {
            Span* wanted = key == "title"         ? &title
                           : key == "simple_data" ? &simpleData
                           : key == "id"          ? &id
                           : key == "watch_at"    ? &watchAt
                                                  : nullptr;
            if (key == "thumb")
                return thumbValue(thumb);
            if (wanted && m_p < m_end && *m_p == '"')
                return string(wanted);
            if (key == "said_at" && m_p < m_end && (*m_p == '-' || digit(*m_p)))
                return number(&saidAt);
            return value(nullptr);
        };
        if (!object(memberValue))
            return false;
        if (title.set && simpleData.set && thumb.set) {
            cards.addCard(text(title), text(thumb), text(simpleData),
                          id.set ? std::optional(text(id)) : std::nullopt, moment(saidAt),
                          watchAt.set ? text(watchAt) : std::string_view());
        } else {
            cards.addPlaceholder();
        }
        return true;
    }

    // An integer's span as `said_at`: the seconds, when they are a moment.
    std::optional<double> moment(const Span& span) const {
        if (!span.set)
            return std::nullopt;
        const std::string_view digits = text(span);
        long long seconds = 0;
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        if (read.ec != std::errc() || read.ptr != digits.data() + digits.size())
            return std::nullopt; // beyond 64 bits: no moment either
        return momentOf(double(seconds));
    }

    // `thumb`: a text is the address; so is the first element of an array, if it is a text.
    bool thumbValue(Span& address) {
        if (m_p < m_end && *m_p == '"')
            return string(&address);
        if (m_p < m_end && *m_p == '[')
            return array(&address);
        return value(nullptr);
    }

    bool enter() {
        if (++m_depth > kMaxJsonDepth)
            return false;
        ++m_p;
        return true;
    }

    // Any value; `firstText`, when given, gets the text of an array's first element if that
    // element is a string.
    bool value(Span* firstText) {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object([this](std::string_view) { return value(nullptr); });
        case '[':
            return array(firstText);
        case '"':
            return string(nullptr);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number(nullptr);
        }
    }

    // The members of an object, each member's value read by `memberValue(key)`. The key's
    // bytes are compared as they stand: in the compact form a text has only one spelling.
    template <typename MemberValue> bool object(const MemberValue& memberValue) {
        if (!enter())
            return false;
        *m_console += '{';
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            --m_depth;
            *m_console += '}';
            return true;
        }
        // A name twice is not the compact form (parseJson keeps the last value at the place of
        // the first). The names are few in an entry; an object with many goes to parseJson.
        constexpr size_t kMostMembers = 32;
        std::array<std::string_view, kMostMembers> keys;
        size_t count = 0;
        while (true) {
            if (m_p == m_end || *m_p != '"' || count == kMostMembers)
                return false;
            const char* keyStart = m_p + 1;
            if (!string(nullptr))
                return false;
            const std::string_view key(keyStart, size_t(m_p - 1 - keyStart));
            for (size_t i = 0; i < count; ++i)
                if (keys[i] == key)
                    return false;
            keys[count++] = key;
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            *m_console += ": ";
            if (!memberValue(key))
                return false;
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                *m_console += ", ";
                continue;
            }
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                --m_depth;
                *m_console += '}';
                return true;
            }
            return false;
        }
    }

    bool array(Span* firstText) {
        if (!enter())
            return false;
        *m_console += '[';
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            --m_depth;
            *m_console += ']';
            return true;
        }
        bool first = true;
        while (true) {
            const bool text = first && firstText && m_p < m_end && *m_p == '"';
            if (!(text ? string(firstText) : value(nullptr)))
                return false;
            first = false;
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                *m_console += ", ";
                continue;
            }
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                --m_depth;
                *m_console += ']';
                return true;
            }
            return false;
        }
    }

    // A string, its text appended to the console text; `span`, when given, says where.
    bool string(Span* span) {
        ++m_p; // the opening quote
        const size_t begin = m_console->size();
        while (true) {
            const char* run = m_p;
            while (m_p < m_end) {
                // Eight plain ASCII bytes at a time, then two-byte letters (Cyrillic), then
                // whatever comes.
                while (m_end - m_p >= 8 && plainAscii(m_p))
                    m_p += 8;
                if (m_p == m_end)
                    break;
                const auto c = static_cast<unsigned char>(*m_p);
                if (c < 0x80) {
                    if (!kPlain[c])
                        break;
                    ++m_p;
                    continue;
                }
                if (c >= 0xC2 && c <= 0xDF && m_end - m_p >= 2 &&
                    (static_cast<unsigned char>(m_p[1]) & 0xC0) == 0x80) {
                    m_p += 2;
                    continue;
                }
                const int length =
                    utf8::sequenceLength(reinterpret_cast<const unsigned char*>(m_p), m_end - m_p);
                if (length == 0)
                    return false;
                m_p += length;
            }
            m_console->append(run, size_t(m_p - run));
            if (m_p == m_end)
                return false;
            if (*m_p == '"') {
                ++m_p;
                if (span)
                    *span = {begin, m_console->size(), true};
                return true;
            }
            if (*m_p != '\\' || !escape())
                return false; // a control character, or an escape the writer does not write
        }
    }

    // The writer's escapes only: the short ones, and \u00xx in small letters for the other
    // control characters.
    bool escape() {
        if (m_end - m_p < 2)
            return false;
        const char c = m_p[1];
        m_p += 2;
        switch (c) {
        case '"':
        case '\\':
            *m_console += c;
            return true;
        case 'b':
            *m_console += '\b';
            return true;
        case 'f':
            *m_console += '\f';
            return true;
        case 'n':
            *m_console += '\n';
            return true;
        case 'r':
            *m_console += '\r';
            return true;
        case 't':
            *m_console += '\t';
            return true;
        case 'u': {
            if (m_end - m_p < 4 || m_p[0] != '0' || m_p[1] != '0' ||
                (m_p[2] != '0' && m_p[2] != '1'))
                return false;
            const char low = m_p[3];
            const int digit = low >= '0' && low <= '9'   ? low - '0'
                              : low >= 'a' && low <= 'f' ? low - 'a' + 10
                                                         : -1;
            if (digit < 0)
                return false;
            const char point = char((m_p[2] - '0') * 16 + digit);
            if (point == '\b' || point == '\f' || point == '\n' || point == '\r' || point == '\t')
                return false;
            m_p += 4;
            *m_console += point;
            return true;
        }
        default:
            return false;
        }
    }

    bool word(std::string_view word) {
        if (size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        *m_console += word;
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // An integer as the writer prints one: no "-0", no fraction or exponent. parseJson keeps
    // one beyond 64 bits as its text, which the writer prints as it is. `span`, when given,
    // says where its digits went in the console text.
    bool number(Span* span) {
        const char* start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end || !digit(*m_p))
            return false;
        if (*m_p == '0') {
            ++m_p;
            if (negative)
                return false;
        } else {
            while (m_p < m_end && digit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            return false;
        const size_t begin = m_console->size();
        m_console->append(start, size_t(m_p - start));
        if (span)
            *span = {begin, m_console->size(), true};
        return true;
    }

    const char* m_p;
    const char* m_end;
    std::string* m_console = nullptr;
    std::string m_scratch; // the console text when none is wanted: an entry's texts at a time
    int m_depth = 0;
};

} // namespace

std::optional<double> momentOf(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kLatestMoment)
        return std::nullopt;
    return std::round(seconds * 10) / 10;
}

std::optional<VideoCard> cardFromEntry(const Json& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const std::string* title = textMember(entry, "title");
    const std::string* simpleData = textMember(entry, "simple_data");
    const std::string* thumb = thumbAddress(entry);
    if (!title || !simpleData || !thumb)
        return std::nullopt;
    const std::string* id = textMember(entry, "id");
    const std::string* watchAt = textMember(entry, "watch_at");
    return VideoCard{qt(*title),      qt(*thumb),
                     qt(*simpleData), id ? std::optional(qt(*id)) : std::nullopt,
                     saidAtOf(entry), watchAt ? qt(*watchAt) : QString()};
}

std::optional<VideoCard> CardList::card(size_t row) const {
    if (row >= m_rows.size() || !m_rows[row].shown)
        return std::nullopt;
    const Row& r = m_rows[row];
    const std::string_view texts =
        textOf(r, size_t(r.title) + r.thumb + r.simpleData + r.id + r.watchAt);
    size_t at = 0;
    const auto next = [&](size_t length) {
        const std::string_view text = texts.substr(at, length);
        at += length;
        return qt(text);
    };
    VideoCard card;
    card.title = next(r.title);
    card.thumb = next(r.thumb);
    card.simpleData = next(r.simpleData);
    if (r.hasId)
        card.id = next(r.id);
    card.watchAt = next(r.watchAt);
    if (r.saidAtTenths >= 0)
        card.saidAt = r.saidAtTenths / 10.0;
    return card;
}

bool CardList::sameRow(const Row& mine, const CardList& other, const Row& theirs) const {
    if (mine.shown != theirs.shown)
        return false;
    if (!mine.shown)
        return true;
    const size_t length =
        size_t(mine.title) + mine.thumb + mine.simpleData + mine.id + mine.watchAt;
    return mine.title == theirs.title && mine.thumb == theirs.thumb &&
           mine.simpleData == theirs.simpleData && mine.id == theirs.id &&
           mine.watchAt == theirs.watchAt && mine.hasId == theirs.hasId &&
           mine.saidAtTenths == theirs.saidAtTenths &&
           textOf(mine, length) == other.textOf(theirs, length);
}

bool CardList::startsWith(const CardList& head) const {
    if (head.size() > size())
        return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (!sameRow(m_rows[i], head, head.m_rows[i]))
            return false;
    return true;
}

bool CardList::operator==(const CardList& other) const {
    return size() == other.size() && startsWith(other);
}

size_t CardList::textBytes() const {
    size_t bytes = 0;
    for (const std::string& block : m_blocks)
        bytes += block.size();
    return bytes;
}

std::string& CardList::lastBlock() {
    if (m_blocks.empty())
        m_blocks.emplace_back();
    return m_blocks.back();
}

void CardList::reserve(size_t rows, size_t textBytes) {
    m_rows.reserve(rows);
    if (textBytes > 0)
        lastBlock().reserve(textBytes);
}

void CardList::shrinkToFit() {
    m_rows.shrink_to_fit();
    for (std::string& block : m_blocks)
        block.shrink_to_fit();
}

void CardList::addCard(std::string_view title, std::string_view thumb, std::string_view simpleData,
                       std::optional<std::string_view> id, std::optional<double> saidAt,
                       std::string_view watchAt) {
    const std::string_view noId;
    const std::string_view& idText = id ? *id : noId;
    constexpr size_t kLongest = std::numeric_limits<uint32_t>::max();
    for (const std::string_view text : {title, thumb, simpleData, idText, watchAt})
        if (text.size() > kLongest)
            return addPlaceholder();
    std::string& block = lastBlock();
    Row row;
    row.begin = block.size();
    row.block = uint16_t(m_blocks.size() - 1);
    row.title = uint32_t(title.size());
    row.thumb = uint32_t(thumb.size());
    row.simpleData = uint32_t(simpleData.size());
    row.id = uint32_t(idText.size());
    row.watchAt = uint32_t(watchAt.size());
    if (const std::optional<double> moment = saidAt ? momentOf(*saidAt) : std::nullopt)
        row.saidAtTenths = int32_t(std::lround(*moment * 10));
    row.shown = true;
    row.hasId = id.has_value();
    block.append(title).append(thumb).append(simpleData).append(idText).append(watchAt);
    m_rows.push_back(row);
}

void CardList::append(CardList&& other) {
    // A row says its block in 16 bits: past that many blocks, the texts are copied.
    constexpr size_t kMostBlocks = std::numeric_limits<uint16_t>::max() + size_t(1);
    const bool moved = m_blocks.size() + other.m_blocks.size() <= kMostBlocks;
    const size_t firstBlock = m_blocks.size();
    std::vector<size_t> shifts; // when copied: where each of other's blocks lands in the last
    if (moved) {
        for (std::string& block : other.m_blocks)
            m_blocks.push_back(std::move(block));
    } else {
        std::string& into = lastBlock();
        for (const std::string& block : other.m_blocks) {
            shifts.push_back(into.size());
            into.append(block);
        }
    }
    for (Row row : other.m_rows) {
        if (moved) {
            row.block = uint16_t(firstBlock + row.block);
        } else {
            row.begin += shifts.empty() ? 0 : shifts[row.block];
            row.block = uint16_t(m_blocks.size() - 1);
        }
        m_rows.push_back(row);
    }
    other = CardList();
}

void CardList::addPlaceholder() {
    m_rows.push_back(Row{});
}

CardList cardsOf(const Json& list) {
    CardList cards;
    if (!list.is_array())
        return cards;
    cards.reserve(list.size(), 0);
    for (const Json& entry : list) {
        const std::string* title = entry.is_object() ? textMember(entry, "title") : nullptr;
        const std::string* simpleData = title ? textMember(entry, "simple_data") : nullptr;
        const std::string* thumb = simpleData ? thumbAddress(entry) : nullptr;
        if (!thumb) {
            cards.addPlaceholder();
            continue;
        }
        const std::string* id = textMember(entry, "id");
        const std::string* watchAt = textMember(entry, "watch_at");
        cards.addCard(*title, *thumb, *simpleData,
                      id ? std::optional<std::string_view>(*id) : std::nullopt, saidAtOf(entry),
                      watchAt ? std::string_view(*watchAt) : std::string_view());
    }
    return cards;
}

namespace {

// A long list is read in parts side by side, a part of at least this many bytes a core (below
// it, starting the part costs more than it saves).
constexpr size_t kPartBytes = 512 * 1024;

// Where the parts of a list begin: after its opening bracket, then at entries' starts (the
// "{" of a "},{") about evenly apart; the last ends before the closing bracket. Fewer than two:
// the list is read in one pass. A start may fall inside a string that holds "},{": the part
// before it then does not end where it should, and the list is read in one pass after all.
std::vector<size_t> partStarts(std::string_view text) {
    const size_t threads = size_t(std::max(1, QThread::idealThreadCount()));
    const size_t parts = std::min(threads, text.size() / kPartBytes);
    if (parts < 2 || text.front() != '[' || text.back() != ']')
        return {};
    std::vector<size_t> starts{1};
    for (size_t i = 1; i < parts; ++i) {
        const size_t from = std::max(text.size() * i / parts, starts.back());
        const size_t at = text.find("},{", from);
        if (at == std::string_view::npos || at + 2 >= text.size() - 1)
            break;
        starts.push_back(at + 2);
    }
    return starts.size() < 2 ? std::vector<size_t>{} : starts;
}

// The parts read side by side and joined, their console texts (the brackets and the commas
// between the parts included) appended to `consolePieces`; nothing when one of them refused its
// text (the list is then read in one pass, which says whether it takes the text at all).
std::optional<CardList> scanInParts(std::string_view text, const std::vector<size_t>& starts,
                                    std::vector<std::string>* consolePieces) {
    struct Part {
        std::string console;
        std::optional<CardList> cards;
    };
    std::vector<Part> parts(starts.size());
    const auto read = [&](size_t i) {
        const size_t begin = starts[i];
        // A part ends at the comma before the next one's start; the last, at the bracket.
        const bool last = i + 1 == starts.size();
        const size_t end = last ? text.size() - 1 : starts[i + 1] - 1;
        std::string* console = consolePieces ? &parts[i].console : nullptr;
        // Room for the part's console text from the start, a little more than its bytes (the
        // console form drops the quotes and adds a space after each comma and colon): grown as
        // it went, each part's text was copied and its fresh pages touched twice over. It is
        // freed once written.
        if (console)
            console->reserve((end - begin) * 5 / 4);
        if (console && i == 0)
            *console += '[';
        parts[i].cards = CompactScanner(text.substr(begin, end - begin)).part(console);
        if (console)
            *console += last ? "]" : ", ";
    };
    std::vector<QFuture<void>> others;
    for (size_t i = 1; i < parts.size(); ++i)
        others.push_back(QtConcurrent::run(read, i));
    read(0);
    // Waiting on the pool from the pool is safe: a part not yet started runs here.
    for (QFuture<void>& other : others)
        other.waitForFinished();
    if (!std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.cards; }))
        return std::nullopt;
    size_t rows = 0;
    for (const Part& p : parts)
        rows += p.cards->size();
    CardList cards;
    cards.reserve(rows, 0);
    for (Part& p : parts) {
        cards.append(std::move(*p.cards));
        if (consolePieces)
            consolePieces->push_back(std::move(p.console));
    }
    return cards;
}

} // namespace

std::optional<CardList> scanCompactListInPieces(std::string_view text,
                                                std::vector<std::string>* consolePieces) {
    if (const std::vector<size_t> starts = partStarts(text); !starts.empty())
        if (std::optional<CardList> cards = scanInParts(text, starts, consolePieces))
            return cards;
    std::string console;
    std::optional<CardList> cards = CompactScanner(text).list(consolePieces ? &console : nullptr);
    if (cards && consolePieces)
        consolePieces->push_back(std::move(console));
    return cards;
}

std::optional<CardList> scanCompactList(std::string_view text, std::string* consoleText) {
    if (!consoleText)
        return scanCompactListInPieces(text, nullptr);
    std::vector<std::string> pieces;
    std::optional<CardList> cards = scanCompactListInPieces(text, &pieces);
    for (const std::string& piece : pieces)
        consoleText->append(piece);
    return cards;
}

CardsRead readCardsFile(const QString& path) {
    QString error;
    const std::optional<QByteArray> bytes = readWholeFile(path, &error);
    if (!bytes)
        return {nullptr, error};
    const std::string_view text(bytes->constData(), size_t(bytes->size()));
    if (std::optional<CardList> cards = scanCompactList(text, nullptr))
        return {std::make_shared<const CardList>(std::move(*cards)), {}};
    const std::optional<Json> value = parseJson(text, &error);
    if (!value)
        return {nullptr, QStringLiteral("%1 is not JSON: %2").arg(path, error)};
    if (!value->is_array())
        return {nullptr, QStringLiteral("%1 does not hold a JSON array").arg(path)};
    return {std::make_shared<const CardList>(cardsOf(*value)), {}};
}

#include "sources/captions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace {

std::string_view trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// A caption line without its markup: tags dropped, the common entities decoded.
std::string plain(std::string_view line) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> entities = {{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&nbsp;", " "},
        {"&lrm;", ""},
    }};
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '<') {
            const size_t end = line.find('>', i);
            if (end == std::string_view::npos)
                break; // an unfinished tag: the rest is markup
            i = end + 1;
            continue;
        }
        bool decoded = false;
        if (line[i] == '&')
            for (const auto& [entity, text] : entities)
                if (line.substr(i, entity.size()) == entity) {
                    out += text;
                    i += entity.size();
                    decoded = true;
                    break;
                }
        if (!decoded)
            out += line[i++];
    }
    return std::string(trimmed(out));
}

// Digits at the front of `text`, taken from it; nothing when there are none or too many.
std::optional<uint32_t> number(std::string_view& text, size_t most) {
    size_t n = 0;
    uint32_t value = 0;
    while (n < text.size() && n < most && text[n] >= '0' && text[n] <= '9')
        value = value * 10 + uint32_t(text[n++] - '0');
    if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9'))
        return std::nullopt;
    text.remove_prefix(n);
    return value;
}

// A timestamp, "[HH:]MM:SS.mmm" (WebVTT) or "HH:MM:SS,mmm" (SubRip), in milliseconds, taken
// from the front of `text`. By hand: no locale's decimal point comes into it.
std::optional<uint32_t> timestamp(std::string_view& text) {
    std::array<uint32_t, 3> parts{};
    size_t count = 0;
    for (;;) {
        const auto part = number(text, 2 + (count == 0 ? 3 : 0));
        if (!part || count == 3)
            return std::nullopt;
        parts[count++] = *part;
        if (text.empty() || text[0] != ':')
            break;
        text.remove_prefix(1);
    }
    if (count < 2 || text.empty() || (text[0] != '.' && text[0] != ','))
        return std::nullopt;
    text.remove_prefix(1);
    const auto fraction = number(text, 3);
    if (!fraction)
        return std::nullopt;
    const uint32_t hours = count == 3 ? parts[0] : 0;
    const uint32_t minutes = parts[count - 2], seconds = parts[count - 1];
    if (minutes > 59 || seconds > 59 || hours > 999)
        return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + *fraction;
}

// "start --> end [settings]": the two times, when they can be read.
std::optional<std::pair<uint32_t, uint32_t>> timing(std::string_view line) {
    const size_t arrow = line.find("-->");
    std::string_view start = trimmed(line.substr(0, arrow));
    std::string_view end = trimmed(line.substr(arrow + 3));
    const auto from = timestamp(start);
    const auto to = timestamp(end);
    if (!from || !to || !start.empty() || (!end.empty() && end[0] != ' ' && end[0] != '\t'))
        return std::nullopt;
    return std::pair(*from, std::max(*from, *to));
}

void appendTime(std::string& out, uint32_t ms, char separator) {
    const auto two = [&out](uint32_t value) {
        out += char('0' + value / 10 % 10);
        out += char('0' + value % 10);
    };
    two(ms / 3600000);
    out += ':';
    two(ms / 60000 % 60);
    out += ':';
    two(ms / 1000 % 60);
    out += separator;
    out += char('0' + ms / 100 % 10);
    two(ms % 100);
}

} // namespace

TimedText timedCaptions(std::string_view captions) {
    if (captions.starts_with("\xEF\xBB\xBF"))
        captions.remove_prefix(3);
    struct Line {
        std::string text;
        uint32_t startMs, endMs;
    };
    std::vector<Line> lines;
    std::optional<std::pair<uint32_t, uint32_t>> cue; // of the lines being read
    std::string last;
    while (!captions.empty()) {
        const size_t newline = captions.find('\n');
        const std::string_view line = trimmed(captions.substr(0, newline));
        captions.remove_prefix(newline == std::string_view::npos ? captions.size() : newline + 1);
        if (line.empty()) {
            cue.reset();
        } else if (line.find("-->") != std::string_view::npos) {
            // The cue's text follows; the header, notes and styles are never read. A cue
            // whose times cannot be read is left out whole.
            cue = timing(line);
            if (!cue)
                cue = std::pair(UINT32_MAX, UINT32_MAX);
        } else if (cue && cue->first != UINT32_MAX) {
            std::string text = plain(line);
            if (!text.empty() && text != last) {
                last = text;
                lines.push_back({std::move(text), cue->first, cue->second});
            }
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.startMs < b.startMs; });
    TimedText out;
    out.cues.reserve(lines.size());
    for (const Line& line : lines) {
        out.cues.push_back({uint32_t(out.text.size()), line.startMs, line.endMs});
        out.text += line.text;
        out.text += '\n';
    }
    return out;
}

std::optional<std::string> captionsOf(const TimedText& transcript, CaptionsFormat format) {
    if (transcript.cues.empty())
        return std::nullopt;
    const bool vtt = format == CaptionsFormat::WebVtt;
    std::string out = vtt ? "WEBVTT\n\n" : "";
    out.reserve(transcript.text.size() * 2 + transcript.cues.size() * 40);
    const std::string_view text = transcript.text;
    size_t number = 0;
    for (size_t i = 0; i < transcript.cues.size(); ++i) {
        const Cue& cue = transcript.cues[i];
        const size_t from = std::min<size_t>(cue.at, text.size());
        const size_t to = i + 1 < transcript.cues.size()
                              ? std::clamp<size_t>(transcript.cues[i + 1].at, from, text.size())
                              : text.size();
        // Its lines, without blank ones (a blank line ends a cue) or an arrow of the format's.
        std::string words;
        for (std::string_view rest = text.substr(from, to - from); !rest.empty();) {
            const size_t newline = rest.find('\n');
            const std::string_view line = trimmed(rest.substr(0, newline));
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            if (line.empty())
                continue;
            if (!words.empty())
                words += '\n';
            for (size_t c = 0; c < line.size(); ++c) {
                if (line.substr(c, 3) == "-->") {
                    words += "->";
                    c += 2;
                } else if (vtt && line[c] == '&') {
                    words += "&amp;";
                } else if (vtt && line[c] == '<') {
                    words += "&lt;";
                } else if (vtt && line[c] == '>') {
                    words += "&gt;"; // not needed by the format; ffmpeg's reader wants it
                } else {
                    words += line[c];
                }
            }
        }
        if (words.empty())
            continue;
        if (!vtt)
            out += std::to_string(++number) + "\n";
        appendTime(out, cue.startMs, vtt ? '.' : ',');
        out += " --> ";
        appendTime(out, std::max(cue.endMs, cue.startMs), vtt ? '.' : ',');
        out += '\n';
        out += words;
        out += "\n\n";
    }
    return out;
}

std::string clockTime(uint32_t milliseconds) {
    std::string out;
    appendClockTime(out, milliseconds);
    return out;
}

void appendClockTime(std::string& out, uint32_t milliseconds) {
    const uint32_t seconds = milliseconds / 1000;
    const auto two = [&out](uint32_t value) {
        out += char('0' + value / 10 % 10);
        out += char('0' + value % 10);
    };
    // Written by hand, a search answer making thousands: no allocation, no locale.
    char digits[12];
    const uint32_t lead = seconds >= 3600 ? seconds / 3600 : seconds / 60;
    const auto written = std::to_chars(digits, digits + sizeof digits, lead);
    out.append(digits, written.ptr);
    out += ':';
    if (seconds >= 3600) {
        two(seconds / 60 % 60);
        out += ':';
    }
    two(seconds % 60);
}

std::vector<Cue> cuesOnWords(const TimedText& captions, std::string_view words) {
    std::vector<Cue> cues;
    size_t from = 0;
    for (size_t i = 0; i < captions.cues.size(); ++i) {
        const Cue& cue = captions.cues[i];
        const size_t end =
            i + 1 < captions.cues.size() ? captions.cues[i + 1].at : captions.text.size();
        std::string_view line = std::string_view(captions.text).substr(cue.at, end - cue.at);
        while (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        const size_t at = line.empty() ? std::string_view::npos : words.find(line, from);
        if (at == std::string_view::npos)
            continue;
        cues.push_back({uint32_t(at), cue.startMs, cue.endMs});
        from = at + line.size();
    }
    return cues;
}

std::string cuesJson(const std::vector<Cue>& cues) {
    std::string out = "[";
    for (const Cue& cue : cues) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(cue.at) + ',' + std::to_string(cue.startMs) + ',' +
               std::to_string(cue.endMs);
    }
    return out + ']';
}

std::vector<Cue> cuesFromJson(std::string_view json, size_t textSize) {
    const auto numbers = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    std::vector<Cue> cues;
    if (!numbers.is_array() || numbers.size() % 3 != 0)
        return {};
    cues.reserve(numbers.size() / 3);
    for (size_t i = 0; i < numbers.size(); i += 3) {
        std::array<uint32_t, 3> values{};
        for (size_t k = 0; k < 3; ++k) {
            const auto& number = numbers[i + k];
            if (!number.is_number_unsigned() || number.get<uint64_t>() > UINT32_MAX)
                return {};
            values[k] = uint32_t(number.get<uint64_t>());
        }
        if (values[0] > textSize || (!cues.empty() && values[0] < cues.back().at))
            return {};
        cues.push_back({values[0], values[1], values[2]});
    }
    return cues;
}

namespace {

constexpr std::string_view kTimesLine = "media-service times ";

} // namespace

std::string keptForm(const TimedText& transcript) {
    if (transcript.cues.empty())
        return transcript.text;
    return std::string(kTimesLine) + cuesJson(transcript.cues) + "\n" + transcript.text;
}

TimedText fromKeptForm(std::string&& kept) {
    if (!kept.starts_with(kTimesLine))
        return TimedText(std::move(kept));
    const size_t newline = kept.find('\n');
    if (newline == std::string::npos)
        return {};
    TimedText out(kept.substr(newline + 1));
    out.cues =
        cuesFromJson(std::string_view(kept).substr(kTimesLine.size(), newline - kTimesLine.size()),
                     out.text.size());
    return out;
}

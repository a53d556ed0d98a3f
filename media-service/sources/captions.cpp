#include "sources/captions.h"

#include <array>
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

} // namespace

std::string captionsText(std::string_view captions) {
    if (captions.starts_with("\xEF\xBB\xBF"))
        captions.remove_prefix(3);
    std::vector<std::string> lines;
    bool inCue = false; // between a timing line and the blank line that ends its cue
    while (!captions.empty()) {
        const size_t newline = captions.find('\n');
        const std::string_view line = trimmed(captions.substr(0, newline));
        captions.remove_prefix(newline == std::string_view::npos ? captions.size() : newline + 1);
        if (line.empty()) {
            inCue = false;
        } else if (line.find("-->") != std::string_view::npos) {
            inCue = true; // the cue's text follows; the header, notes and styles are never read
        } else if (inCue) {
            std::string text = plain(line);
            if (!text.empty() && (lines.empty() || lines.back() != text))
                lines.push_back(std::move(text));
        }
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

#include "http/request.h"

#include <algorithm>
#include <cctype>

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto hex = [&](size_t at) {
            return std::isxdigit(static_cast<unsigned char>(text[at])) != 0;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(i + 1) && hex(i + 2)) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::optional<std::string> watchPageId(const std::string& url) {
    const auto query = url.find('?');
    if (query == std::string::npos)
        return std::nullopt;
    const std::string params = url.substr(query + 1, url.find('#', query) - query - 1);
    size_t start = 0;
    while (start <= params.size()) {
        const size_t end = std::min(params.find('&', start), params.size());
        const std::string pair = params.substr(start, end - start);
        if (pair.rfind("v=", 0) == 0)
            return percentDecoded(pair.substr(2));
        start = end + 1;
    }
    return std::nullopt;
}

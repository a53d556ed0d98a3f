#include "json_text.h"

#include <algorithm>

namespace {

void append(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ", ";
            first = false;
            append(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            append(out, item);
        }
        out += '}';
        break;
    }
    case Json::value_t::string:
        out += value.get_ref<const std::string&>();
        break;
    default:
        out += value.dump();
        break;
    }
}

// How deeply arrays and objects nest in the text, brackets inside strings aside.
int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

std::optional<Json> parseJson(std::string_view text, QString* error) {
    if (nestingDepth(text) > kMaxJsonDepth) {
        *error = QStringLiteral("it nests deeper than %1 levels").arg(kMaxJsonDepth);
        return std::nullopt;
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

QString toConsoleText(const Json& value) {
    std::string out;
    append(out, value);
    return QString::fromStdString(out);
}

std::string toCompactJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

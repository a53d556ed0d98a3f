#include "json_text.h"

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

} // namespace

QString toConsoleText(const Json& value) {
    std::string out;
    append(out, value);
    return QString::fromStdString(out);
}

std::string toCompactJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

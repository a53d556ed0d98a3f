#include "video_card.h"

namespace {

std::optional<QString> textMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<QString> thumbAddress(const Json& entry) {
    const auto it = entry.find("thumb");
    if (it == entry.end())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string&>());
    if (it->is_array() && !it->empty() && it->front().is_string())
        return QString::fromStdString(it->front().get_ref<const std::string&>());
    return std::nullopt;
}

} // namespace

std::optional<VideoCard> cardFromEntry(const Json& entry) {
    if (!entry.is_object())
        return std::nullopt;
    auto title = textMember(entry, "title");
    auto simpleData = textMember(entry, "simple_data");
    auto thumb = thumbAddress(entry);
    if (!title || !simpleData || !thumb)
        return std::nullopt;
    return VideoCard{std::move(*title), std::move(*thumb), std::move(*simpleData),
                     textMember(entry, "id")};
}

#include "history.h"

#include "console.h"

#include <QFileInfo>

namespace {

IoResult merged(const Json& entries, Json& list) {
    list = Json::array();
    if (QFileInfo::exists(historyFilePath())) {
        JsonRead read = readJsonFile(historyFilePath());
        if (!read.value)
            return IoResult::failure(read.error);
        if (!read.value->is_array())
            return IoResult::failure(QStringLiteral("it does not hold a JSON array"));
        for (const Json& element : *read.value)
            if (!element.is_object())
                return IoResult::failure(QStringLiteral("an element is not a JSON object"));
        list = std::move(*read.value);
    }
    if (!entries.is_array())
        return IoResult::failure(QStringLiteral("the entries to save are not a list"));
    for (const Json& entry : entries) {
        if (!entry.is_object())
            return IoResult::failure(QStringLiteral("an entry to save is not a JSON object"));
        const auto id = entry.find("id");
        if (id != entry.end()) {
            auto& elements = list.get_ref<Json::array_t&>();
            std::erase_if(elements, [&](const Json& element) {
                const auto other = element.find("id");
                return other != element.end() && *other == *id;
            });
        }
        list.insert(list.begin(), entry);
    }
    return {};
}

} // namespace

QString historyFilePath() {
    return QStringLiteral("assets/history.json");
}

IoResult saveVideosToJson(const Json& entries) {
    // Synchronous on the GUI thread: read, merge and write happen in one step, so calls are
    // serialised by construction.
    Json list;
    IoResult result = merged(entries, list);
    if (result)
        result = writeJsonFile(historyFilePath(), list);
    if (result)
        console::line(QStringLiteral("Сохранено в истории"));
    else
        console::line(QStringLiteral("Не удалось сохранить историю: ") + result.error);
    return result;
}

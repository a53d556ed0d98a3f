#include "history.h"

#include "console.h"

#include <QFileInfo>

IoResult mergeHistory(Json& list, const Json& entries) {
    if (!list.is_array())
        return IoResult::failure(QStringLiteral("it does not hold a JSON array"));
    for (const Json& element : list)
        if (!element.is_object())
            return IoResult::failure(QStringLiteral("an element is not a JSON object"));
    if (!entries.is_array())
        return IoResult::failure(QStringLiteral("the entries to save are not a list"));
    for (const Json& entry : entries) {
        if (!entry.is_object())
            return IoResult::failure(QStringLiteral("an entry to save is not a JSON object"));
        const auto id = entry.find("id");
        if (id != entry.end()) {
            std::erase_if(list.get_ref<Json::array_t&>(), [&](const Json& element) {
                const auto other = element.find("id");
                return other != element.end() && *other == *id;
            });
        }
        list.insert(list.begin(), entry);
    }
    return {};
}

QString historyFilePath() {
    return QStringLiteral("assets/history.json");
}

IoResult saveVideosToJson(const Json& entries) {
    // Synchronous on the GUI thread: read, merge and write happen in one step, so calls are
    // serialised by construction.
    Json list = Json::array();
    IoResult result;
    if (QFileInfo::exists(historyFilePath())) {
        JsonRead read = readJsonFile(historyFilePath());
        if (read.value)
            list = std::move(*read.value);
        else
            result = IoResult::failure(read.error);
    }
    if (result)
        result = mergeHistory(list, entries);
    if (result)
        result = writeJsonFile(historyFilePath(), list);
    if (result)
        console::line(QStringLiteral("Сохранено в истории"));
    else
        console::line(QStringLiteral("Не удалось сохранить историю: ") + result.error);
    return result;
}

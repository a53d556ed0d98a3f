// The loading of a results or history file by the screens' model: any bytes, decoded as the
// screens decode them, every row read as a card.

#include "json_text.h"
#include "video_card.h"
#include "video_list_model.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString error;
    std::optional<Json> value =
        parseJson(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!value || !value->is_array())
        return 0;
    VideoListModel model;
    model.setList(std::make_shared<const Json>(std::move(*value)));
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        (void)model.data(index, VideoListModel::CardRole);
        (void)model.data(index, Qt::DisplayRole);
        (void)model.data(index, Qt::AccessibleTextRole);
    }
    return 0;
}

// A list's bytes as the screens read them, from a results or history file or a search answer:
// the one-pass reader of the compact form against the value tree. What the one-pass reader
// takes, the tree reads as a compact array with the same cards and the same console text; then
// every row is read as a card by the screens' model.

#include "json_text.h"
#include "video_card.h"
#include "video_list_model.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string console = "prefix ";
    const std::optional<CardList> scanned = scanCompactList(text, &console);
    QString error;
    bool compact = false;
    const std::optional<Json> value = parseJson(text, &error, &compact);
    if (scanned) {
        if (!value || !compact || !value->is_array() || *scanned != cardsOf(*value) ||
            console != "prefix " + toConsoleText(*value) ||
            scanCompactList(text, nullptr) != scanned)
            __builtin_trap();
    } else if (console != "prefix ") {
        __builtin_trap(); // a text not taken leaves the console text as it was
    }
    if (!value || !value->is_array())
        return 0;
    VideoListModel model;
    model.setList(std::make_shared<const CardList>(cardsOf(*value)));
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        (void)model.data(index, VideoListModel::CardRole);
        (void)model.data(index, Qt::DisplayRole);
        (void)model.data(index, Qt::AccessibleTextRole);
    }
    return 0;
}

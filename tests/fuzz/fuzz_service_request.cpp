// Our media service's request parsing: the input is a request body as the download and search
// endpoints read it. Whatever it holds, an identifier names a file only when the catalogue has it.

#include "http/request.h"
#include "sources/catalog.h"
#include "sources/search.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace {

const Catalog& catalog() {
    static const Catalog c = loadCatalog(MEDIA_SERVICE_LIBRARY);
    return c;
}

const WordSearch& search() {
    static const WordSearch s = [] {
        WordSearch words;
        for (const CatalogEntry& entry : catalog().entries)
            words.add(entry.title + "\n" + entry.simpleData);
        words.finish();
        return words;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    (void)percentDecoded(body);
    (void)watchPageId(body);

    const auto json = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object())
        return 0;
    if (const auto url = json.find("url"); url != json.end() && url->is_string()) {
        if (const auto id = watchPageId(url->get<std::string>())) {
            const CatalogEntry* entry = catalog().find(*id);
            if (entry && entry->id.find_first_of("/\\.") != std::string::npos)
                __builtin_trap();
        }
    }
    if (const auto title = json.find("title"); title != json.end() && title->is_string())
        (void)search().find(title->get<std::string>());
    return 0;
}

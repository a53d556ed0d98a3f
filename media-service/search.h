#pragma once

#include "catalog.h"

#include <string_view>
#include <vector>

// The entries that match a search text. Each word of the text (split at white space, compared
// without regard to case) matches an entry when it occurs in its title, its description or one
// of its topic keys. Entries matching more words come first, ties in catalogue order; entries
// matching none are left out. A text without words returns the whole library.
std::vector<const CatalogEntry*> searchCatalog(const Catalog& catalog, std::string_view text);

#include "settings.h"

namespace {

ServiceSettings& current() {
    static ServiceSettings s{QStringLiteral(MEDIATEKA_SERVICE_BASE_ADDRESS),
                             QStringLiteral(MEDIATEKA_VIDEO_PAGE_ADDRESS_PREFIX)};
    return s;
}

} // namespace

const ServiceSettings& serviceSettings() {
    return current();
}

void overrideServiceSettingsForTesting(const ServiceSettings& settings) {
    current() = settings;
}

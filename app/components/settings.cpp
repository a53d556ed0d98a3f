#include "settings.h"

#include "services.h"

ServiceSettings ServiceSettings::compiledIn() {
    return {QStringLiteral(MEDIATEKA_SERVICE_BASE_ADDRESS),
            QStringLiteral(MEDIATEKA_VIDEO_PAGE_ADDRESS_PREFIX)};
}

const ServiceSettings& serviceSettings() {
    return Services::current().settings;
}

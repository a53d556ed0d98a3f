#pragma once

#include <QString>

// The two settings fixed when the application is built (CMake cache variables).
struct ServiceSettings {
    QString serviceBaseAddress;     // "http://host:port", no path, no trailing slash
    QString videoPageAddressPrefix; // the watch page's address up to and including "v="
};

const ServiceSettings& serviceSettings();

// The seam through which tests point the client at their own servers; the application never
// calls it.
void overrideServiceSettingsForTesting(const ServiceSettings& settings);

#pragma once

#include <QString>

// The two settings fixed when the application is built (CMake cache variables). They live in
// the Services registry; tests point theirs at their own servers.
struct ServiceSettings {
    QString serviceBaseAddress;     // "http://host:port", no path, no trailing slash
    QString videoPageAddressPrefix; // the watch page's address up to and including "v="

    static ServiceSettings compiledIn();
};

// The settings of the installed Services registry.
const ServiceSettings& serviceSettings();

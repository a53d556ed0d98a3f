#include "services.h"

#include <QNetworkAccessManager>

#include <stdexcept>

namespace {

Services* g_installed = nullptr;

} // namespace

Services::Services(ServiceSettings s)
    : settings(std::move(s)) {}

Services::~Services() {
    // A write of the results file under way ends before the registry it belongs to.
    client.resultsWrites.last().waitForFinished();
    if (g_installed == this)
        g_installed = nullptr;
}

Services& Services::current() {
    if (!g_installed)
        throw std::logic_error("no Services registry is installed");
    return *g_installed;
}

Services* Services::installed() {
    return g_installed;
}

Services* Services::install(Services* services) {
    Services* before = g_installed;
    g_installed = services;
    return before;
}

QNetworkAccessManager& Services::network() {
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        // Plain HTTP to one service: no cache, no cookies of its own, redirects only to equally
        // safe addresses (Qt's default), and no time limit: the service takes what its work needs.
        m_network->setTransferTimeout(0);
    }
    return *m_network;
}

#include "http/client_connection.h"

#include "http/connections.h"
#include "platform/system.h"

ClientConnection::ClientConnection()
    : m_socket(ServiceServer::thisConnection()) {}

bool ClientConnection::gone() {
    if (m_socket < 0)
        return false; // not one of the service's connections: never seen to leave
    switch (platform::peerOf(m_socket)) {
    case platform::Peer::Here:
        return false;
    case platform::Peer::Gone:
        return true;
    case platform::Peer::EndedSending:
        if (!m_probed) {
            m_probed = true;
            return !platform::sendAll(m_socket, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        return false; // the reset, if any, shows as Gone at a later look
    }
    return false;
}

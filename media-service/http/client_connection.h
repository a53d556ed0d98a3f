#pragma once

#include <string>

namespace httplib {
struct Request;
}

// Whether the client of a request has closed its connection while the service works for it,
// so that work nobody waits for can end. httplib hands a handler no socket: the connection is
// found among the process's sockets by its two addresses, once, when it is first asked. On
// systems without POSIX sockets the client is never seen to leave, and jobs end by themselves.
class ClientConnection {
public:
    explicit ClientConnection(const httplib::Request& req);

    // True once the client has closed or reset the connection.
    bool gone();

private:
    std::string m_remoteAddress;
    int m_remotePort;
    int m_localPort;
    int m_socket = -1;
    bool m_searched = false;
};

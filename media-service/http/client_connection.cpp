#include "http/client_connection.h"

#include <httplib.h>

#ifndef _WIN32
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

ClientConnection::ClientConnection(const httplib::Request& req)
    : m_remoteAddress(req.remote_addr)
    , m_remotePort(req.remote_port)
    , m_localPort(req.local_port) {}

#ifdef _WIN32

bool ClientConnection::gone() {
    return false;
}

#else

namespace {

// The numeric host and the port of a socket address, as httplib writes them.
bool addressOf(const sockaddr_storage& address, socklen_t length, std::string& host, int& port) {
    char hostText[NI_MAXHOST];
    char portText[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostText, sizeof hostText,
                    portText, sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    host = hostText;
    port = std::atoi(portText);
    return true;
}

} // namespace

bool ClientConnection::gone() {
    if (!m_searched) {
        m_searched = true;
        // A server's sockets are among its first descriptors; a few thousand are looked at.
        const long limit = std::min(sysconf(_SC_OPEN_MAX), 8192L);
        for (int fd = 0; fd < limit && m_socket < 0; ++fd) {
            sockaddr_storage local{}, remote{};
            socklen_t localLength = sizeof local, remoteLength = sizeof remote;
            std::string host;
            int port = 0, ignored = 0;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
                !addressOf(remote, remoteLength, host, port) || port != m_remotePort ||
                host != m_remoteAddress)
                continue;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
                addressOf(local, localLength, host, ignored) && ignored == m_localPort)
                m_socket = fd;
        }
    }
    if (m_socket < 0)
        return false;
    pollfd watched{m_socket, POLLIN, 0};
    if (poll(&watched, 1, 0) <= 0)
        return false;
    if (watched.revents & (POLLHUP | POLLERR))
        return true;
    // Readable: the end of the stream (the client closed), an error, or its next request.
    char byte;
    const ssize_t got = recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

#endif

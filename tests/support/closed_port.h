#pragma once

#include <QtGlobal>

// A port of 127.0.0.1 that is bound for as long as this lives and never listened on: a
// connection to it is refused, and no other program can take it meanwhile (a port taken and
// let go may be anyone's by the time the test uses it).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    quint16 port() const { return m_port; }

private:
    qintptr m_socket = -1;
    quint16 m_port = 0;
};

#pragma once

#include <cstdint>

// Whether the client of the request that the calling thread serves is still there, so that work
// nobody waits for can end. Asked from a handler on its connection's thread (ServiceServer).
class ClientConnection {
public:
    ClientConnection();

    // True once the client has closed or reset the connection. A client that only half-closed
    // after its request still reads its answer: when the connection has ended its sending side,
    // one interim answer ("100 Continue", which every HTTP/1.1 client passes over) is sent; a
    // client that has closed for good resets the connection on it, one that reads does not.
    bool gone();

private:
    intptr_t m_socket;
    bool m_probed = false;
};

#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// The service's HTTP server: httplib parses, routes and answers each request, and this class
// keeps the connections themselves, which httplib 0.11 leaves open to abuse:
// - a request's head must arrive whole within a few seconds, however slowly it dribbles
//   (httplib's time-out is per read), and be no larger than kMaxHead;
// - pipelined requests are answered in order (httplib drops what it read past the first);
// - a connection that waits for its next request costs no thread: the workers are as many as
//   the cores, more only while all are busy (see Workers in connections.cpp);
// - at most `connections` are open at once; one more is answered 503 and closed, never left
//   waiting without an answer;
// - a handler can close the connection after its answer (closeAfterAnswer), for a request whose
//   body was refused unread;
// - a handler can ask whether its client is still there (thisConnection);
// - what httplib would answer against the standard is kept from it: "100 Continue" to an
//   HTTP/1.0 client, a 416 for a Range it cannot parse (see kRangeHeader);
// - the port is this service's only (no SO_REUSEPORT, so a second one fails to bind), with a
//   listen backlog for bursts of connections.
class ServiceServer : public httplib::Server {
public:
    // The rest is httplib's own settings: the read time-out for each read and write, the
    // keep-alive time-out and count.
    struct Limits {
        // Connections open at once, waiting or served (each holds a descriptor).
        size_t connections = 512;
        // Threads serving requests at once, at most: a handler that waits for a job holds one.
        size_t workers = 256;
        // The workers there from the start: 0 for as many as the cores (at least 4).
        size_t firstWorkers = 0;
        std::chrono::milliseconds headTime{5000};
    };

    struct Connection;

    ServiceServer();
    explicit ServiceServer(Limits limits);
    ~ServiceServer() override;

    // Binds and listens; false when it cannot (platform::addressWasInUse() tells whether the
    // port is taken).
    bool bindTo(const std::string& host, int port);
    int port() const { return m_port; }

    // The socket of the connection whose request the calling thread serves, or -1.
    static intptr_t thisConnection();
    // The answer to the calling thread's request ends its connection.
    static void closeAfterAnswer(httplib::Response& res);

    static constexpr size_t kMaxHead = 64 * 1024;
    // The name a request's Range header has by the time a handler reads it (httplib's own
    // handling of Range is left out).
    static constexpr const char* kRangeHeader = "Media-Service-Range";
    static constexpr int kBacklog = 1024;

private:
    bool process_and_close_socket(socket_t sock) override;
    // Reads what arrived and answers the requests whole in it: false when the connection ends.
    bool serve(Connection& connection);
    void refuse(socket_t sock);

    Limits m_limits;
    std::function<void(socket_t)> m_admit; // to the workers of the running listen()
    int m_port = -1;
};

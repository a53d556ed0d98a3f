#pragma once

#include <httplib.h>

#include <QString>

#include <memory>
#include <thread>

// A POST of a JSON body as a client writes it on the wire, for tests that hold the connection
// themselves (to close it while the answer is being made).
QByteArray rawPost(const char* path, const QByteArray& body);

// A real HTTP server on 127.0.0.1 inside the test process, answering as the test scripts it.
// Routes are added before start(); handlers run on the server's own threads.
// The media service's tests give it the service's own kind of server (ServiceServer).
class ScriptedServer {
public:
    explicit ScriptedServer(std::unique_ptr<httplib::Server> server = nullptr);
    ~ScriptedServer();

    httplib::Server& routes() { return *m_server; }
    // One request per connection unless asked for more.
    void start(size_t requestsPerConnection = 1);
    int port() const { return m_port; }
    QString baseAddress() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

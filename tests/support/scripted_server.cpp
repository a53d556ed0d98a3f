#include "scripted_server.h"

#include "http/connections.h"

#include <stdexcept>

ScriptedServer::ScriptedServer(std::unique_ptr<httplib::Server> server)
    : m_server(server ? std::move(server) : std::make_unique<httplib::Server>()) {}

ScriptedServer::~ScriptedServer() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptedServer::start(size_t requestsPerConnection) {
    // One request per connection: stop() then never waits for an idle keep-alive connection.
    m_server->set_keep_alive_max_count(requestsPerConnection);
    // The media service's own kind binds as the service does (its listen backlog): a burst of
    // clients would otherwise overflow httplib's five.
    if (auto* service = dynamic_cast<ServiceServer*>(m_server.get()))
        m_port = service->bindTo("127.0.0.1", 0) ? service->port() : -1;
    else
        m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a test server");
    // The socket listens from bind on: connections wait in its queue until the loop accepts.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

QByteArray rawPost(const char* path, const QByteArray& body) {
    return QByteArray("POST ") + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString ScriptedServer::baseAddress() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

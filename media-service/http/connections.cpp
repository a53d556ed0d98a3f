#include "http/connections.h"

#include "platform/system.h"

#include <atomic>
#include <cstring>
#include <string_view>

namespace {

thread_local intptr_t t_socket = -1;
thread_local bool t_closeAfter = false;
// Set on the threads that answer connections past the service's capacity.
thread_local bool t_refusing = false;

using Clock = std::chrono::steady_clock;

using platform::Ready;

bool waitFor(socket_t socket, Ready ready, std::chrono::milliseconds time) {
    return platform::waitForSocket(intptr_t(socket), ready, time.count());
}

// One connection as httplib reads and writes it. Bytes read from the socket stay in the buffer
// until a request takes them, so a pipelined request is there for the next round. While a
// request's head is being read, the whole head has one deadline.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t socket, std::chrono::milliseconds idle)
        : m_socket(socket)
        , m_idle(idle) {}

    // Waits for the next request: true when it has begun to arrive (or is in the buffer).
    bool awaitRequest(const std::atomic<socket_t>& listening, std::chrono::milliseconds idle) {
        const auto deadline = Clock::now() + idle;
        while (m_at == m_buffer.size()) {
            if (listening == INVALID_SOCKET || Clock::now() >= deadline)
                return false;
            // Short looks, so that the server's stop is seen soon.
            if (waitFor(m_socket, Ready::Read, std::chrono::milliseconds(50)))
                return fill(std::chrono::milliseconds(0)) > 0;
        }
        return true;
    }

    // Whether the last request's head was read whole: a request refused in its head leaves
    // the rest of it unread, and nothing after it can be told from a request.
    bool headEnded() const { return !m_inHead; }

    // The next request's head starts now and must be whole by then.
    void beginHead(Clock::time_point deadline) {
        m_inHead = true;
        m_headDeadline = deadline;
        m_headBytes = 0;
        m_lineLength = 1;
        m_lineCr = false;
    }

    bool is_readable() const override {
        return m_at < m_buffer.size() || waitFor(m_socket, Ready::Read, m_idle);
    }
    bool is_writable() const override { return waitFor(m_socket, Ready::Write, m_idle); }

    ssize_t read(char* out, size_t size) override {
        if (m_at == m_buffer.size()) {
            m_buffer.clear();
            m_at = 0;
            auto wait = m_idle;
            if (m_inHead)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          m_headDeadline - Clock::now()));
            if (fill(wait) <= 0)
                return -1;
        }
        size = std::min(size, m_buffer.size() - m_at);
        if (m_inHead)
            size = headBytes(size);
        if (size == 0)
            return -1; // a head larger than any request of ours
        std::memcpy(out, m_buffer.data() + m_at, size);
        m_at += size;
        return ssize_t(size);
    }

    ssize_t write(const char* data, size_t size) override {
        if (!is_writable())
            return -1;
        return ssize_t(platform::sendSome(intptr_t(m_socket), data, size));
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        platform::remoteAddress(intptr_t(m_socket), ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        platform::localAddress(intptr_t(m_socket), ip, port);
    }
    socket_t socket() const override { return m_socket; }

private:
    // Reads what the socket has, waiting up to `wait` for it: the bytes read, 0 at the end of
    // the stream, -1 on an error or when the time is up.
    ssize_t fill(std::chrono::milliseconds wait) {
        if (wait.count() > 0 && !waitFor(m_socket, Ready::Read, wait))
            return -1;
        char chunk[16 * 1024];
        const auto got = platform::receiveSome(intptr_t(m_socket), chunk, sizeof chunk);
        if (got > 0)
            m_buffer.append(chunk, size_t(got));
        return ssize_t(got);
    }

    // How many of the next `size` bytes belong to the head, up to the blank line that ends it
    // (httplib reads a head byte by byte, so nothing past it is handed out).
    size_t headBytes(size_t size) {
        size = std::min(size, ServiceServer::kMaxHead - m_headBytes);
        for (size_t i = 0; i < size; ++i) {
            const char c = m_buffer[m_at + i];
            // A line that is empty, or holds only "\r", ends the head.
            const bool blank = c == '\n' && (m_lineLength == 0 || (m_lineLength == 1 && m_lineCr));
            m_lineCr = m_lineLength == 0 && c == '\r';
            m_lineLength = c == '\n' ? 0 : m_lineLength + 1;
            if (blank) {
                m_inHead = false;
                m_headBytes += i + 1;
                return i + 1;
            }
        }
        m_headBytes += size;
        return size;
    }

    socket_t m_socket;
    std::chrono::milliseconds m_idle;
    std::string m_buffer;
    size_t m_at = 0;
    bool m_inHead = false;
    Clock::time_point m_headDeadline;
    size_t m_headBytes = 0;
    size_t m_lineLength = 1; // of the head's line so far; the first line is never blank
    bool m_lineCr = false;   // the line so far is "\r"
};

// The server's threads: `workers` serve connections; when all of them are busy, a connection
// goes to the two that refuse (503), so that it gets an answer at once.
class Workers final : public httplib::TaskQueue {
public:
    explicit Workers(size_t workers)
        : m_workers(workers) {
        for (size_t i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { serve(m_serving, false); });
        for (int i = 0; i < 2; ++i)
            m_threads.emplace_back([this] { serve(m_refused, true); });
    }

    // One thread of the right kind is woken for a connection, not all of the hundreds waiting.
    void enqueue(std::function<void()> connection) override {
        Queue* queue = nullptr;
        {
            std::lock_guard guard(m_lock);
            const size_t free = m_workers - m_busy;
            queue = m_serving.connections.size() < free ? &m_serving : &m_refused;
            queue->connections.push_back(std::move(connection));
        }
        queue->wake.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        m_serving.wake.notify_all();
        m_refused.wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    struct Queue {
        std::deque<std::function<void()>> connections;
        std::condition_variable wake;
    };

    void serve(Queue& waiting, bool refusing) {
        t_refusing = refusing;
        auto& queue = waiting.connections;
        for (;;) {
            std::function<void()> connection;
            {
                std::unique_lock guard(m_lock);
                waiting.wake.wait(guard, [&] { return !queue.empty() || m_stopping; });
                if (queue.empty())
                    return;
                connection = std::move(queue.front());
                queue.pop_front();
                if (!refusing)
                    ++m_busy;
            }
            connection();
            if (!refusing) {
                std::lock_guard guard(m_lock);
                --m_busy;
            }
        }
    }

    const size_t m_workers;
    std::mutex m_lock;
    Queue m_serving, m_refused;
    size_t m_busy = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace

ServiceServer::ServiceServer()
    : ServiceServer(Limits()) {}

ServiceServer::ServiceServer(Limits limits)
    : m_limits(limits) {
    new_task_queue = [workers = limits.workers] { return new Workers(workers); };
    set_tcp_nodelay(true);
    // SO_REUSEADDR only: a port that another service listens on is refused, not shared.
    set_socket_options([](socket_t sock) { platform::allowAddressReuse(intptr_t(sock)); });
}

ServiceServer::~ServiceServer() = default;

bool ServiceServer::bindTo(const std::string& host, int port) {
    if (port == 0) {
        m_port = bind_to_any_port(host);
    } else {
        const bool bound = bind_to_port(host, port);
        m_port = bound ? port : -1;
    }
    if (m_port <= 0)
        return false;
    platform::setBacklog(intptr_t(svr_sock_.load()), kBacklog); // httplib's is 5
    return true;
}

intptr_t ServiceServer::thisConnection() {
    return t_socket;
}

void ServiceServer::closeAfterAnswer(httplib::Response& res) {
    t_closeAfter = true;
    res.set_header("Connection", "close");
}

void ServiceServer::refuse(socket_t sock) {
    // The request's head is read first (briefly), so that the answer is not lost to a reset.
    char scratch[4096];
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until && waitFor(sock, Ready::Read, std::chrono::milliseconds(50))) {
        const auto got = platform::receiveSome(intptr_t(sock), scratch, sizeof scratch);
        if (got <= 0 ||
            std::string_view(scratch, size_t(got)).find("\r\n\r\n") != std::string::npos)
            break;
    }
    static const std::string body = "the service has all the connections it can serve; retry\n";
    static const std::string answer = "HTTP/1.1 503 Service Unavailable\r\n"
                                      "Content-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) +
                                      "\r\n"
                                      "Retry-After: 1\r\n"
                                      "Connection: close\r\n\r\n" +
                                      body;
    platform::sendAll(intptr_t(sock), answer);
}

bool ServiceServer::process_and_close_socket(socket_t sock) {
    if (t_refusing) {
        refuse(sock);
    } else {
        using std::chrono::milliseconds, std::chrono::seconds, std::chrono::microseconds;
        const auto idle = std::chrono::duration_cast<milliseconds>(
            seconds(read_timeout_sec_) + microseconds(read_timeout_usec_));
        ConnectionStream stream(sock, idle);
        t_socket = intptr_t(sock);
        for (size_t served = 0; served < keep_alive_max_count_; ++served) {
            if (!stream.awaitRequest(svr_sock_, seconds(keep_alive_timeout_sec_)))
                break;
            stream.beginHead(Clock::now() + m_limits.headTime);
            t_closeAfter = false;
            bool closed = false;
            const bool last = served + 1 == keep_alive_max_count_;
            if (!process_request(stream, last, closed, nullptr) || closed || t_closeAfter ||
                !stream.headEnded())
                break;
        }
        t_socket = -1;
    }
    platform::closeSocket(intptr_t(sock));
    return true;
}

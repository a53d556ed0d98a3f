#include "http/connections.h"

#include "http/request.h"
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

// A request's head as httplib should read it. httplib 0.11 answers two things against the
// standard, so they are taken out of its sight:
// - an HTTP/1.0 client gets "100 Continue" for its Expect, which that version has not got
//   (RFC 9110 §10.1.1): the Expect of such a request is dropped;
// - a Range it cannot parse (or one past 2^63) is a 416, where an invalid Range is to be ignored
//   (RFC 9110 §14.2): Range goes to the media route under a name of ours, and only there.
std::string headForHttplib(std::string_view head) {
    std::string out;
    out.reserve(head.size() + 16);
    bool first = true, oldVersion = false;
    while (!head.empty()) {
        const size_t newline = head.find('\n');
        const std::string_view line =
            head.substr(0, newline == std::string_view::npos ? head.size() : newline + 1);
        head.remove_prefix(line.size());
        const size_t colon = line.find(':');
        const std::string_view name =
            first || colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
        if (first) {
            const size_t end = line.find_last_not_of("\r\n");
            oldVersion =
                end != std::string_view::npos && line.substr(0, end + 1).ends_with(" HTTP/1.0");
            out += line;
        } else if (oldVersion && sameIgnoringCase(name, "expect")) {
            // dropped
        } else if (sameIgnoringCase(name, "range")) {
            out += ServiceServer::kRangeHeader;
            out += line.substr(colon);
        } else {
            out += line;
        }
        first = false;
    }
    return out;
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
        m_headReady = false;
        m_headDeadline = deadline;
    }

    bool is_readable() const override {
        return m_at < m_buffer.size() || waitFor(m_socket, Ready::Read, m_idle);
    }
    bool is_writable() const override { return waitFor(m_socket, Ready::Write, m_idle); }

    ssize_t read(char* out, size_t size) override {
        if (m_inHead && !m_headReady && !takeHead())
            return -1; // not whole in time, or larger than any request of ours
        if (m_at == m_buffer.size()) {
            m_buffer.clear();
            m_at = 0;
            if (fill(m_idle) <= 0)
                return -1;
        }
        size = std::min(size, m_buffer.size() - m_at);
        if (m_inHead)
            size = std::min(size, m_headEnd - m_at); // httplib reads the head byte by byte
        std::memcpy(out, m_buffer.data() + m_at, size);
        m_at += size;
        if (m_inHead && m_at == m_headEnd)
            m_inHead = false;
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

    // Reads until the buffer holds the whole head (up to the blank line that ends it), by its
    // deadline and within kMaxHead, then puts it the way httplib should read it.
    bool takeHead() {
        m_buffer.erase(0, m_at);
        m_at = 0;
        for (size_t looked = 0;;) {
            const size_t end = blankLineAfter(looked);
            if (end != std::string::npos) {
                if (end > ServiceServer::kMaxHead)
                    return false;
                const std::string head = headForHttplib(std::string_view(m_buffer).substr(0, end));
                m_buffer.replace(0, end, head);
                m_headEnd = head.size();
                m_headReady = true;
                return true;
            }
            if (m_buffer.size() >= ServiceServer::kMaxHead)
                return false;
            looked = m_buffer.size() > 2 ? m_buffer.size() - 2 : 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_headDeadline -
                                                                                    Clock::now());
            if (left.count() <= 0 || fill(std::min(m_idle, left)) <= 0)
                return false;
        }
    }

    // Where the head ends in the buffer (just past its blank line), looking from `from` on.
    size_t blankLineAfter(size_t from) const {
        for (size_t i = m_buffer.find('\n', from); i != std::string::npos;
             i = m_buffer.find('\n', i + 1)) {
            if (i + 1 < m_buffer.size() && m_buffer[i + 1] == '\n')
                return i + 2;
            if (i + 2 < m_buffer.size() && m_buffer[i + 1] == '\r' && m_buffer[i + 2] == '\n')
                return i + 3;
        }
        return std::string::npos;
    }

    socket_t m_socket;
    std::chrono::milliseconds m_idle;
    std::string m_buffer;
    size_t m_at = 0;
    bool m_inHead = false;
    bool m_headReady = false; // the head is whole in the buffer, ending at m_headEnd
    size_t m_headEnd = 0;
    Clock::time_point m_headDeadline;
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

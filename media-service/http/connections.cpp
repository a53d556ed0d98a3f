#include "http/connections.h"

#include "http/request.h"
#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

namespace {

thread_local intptr_t t_socket = -1;
thread_local bool t_closeAfter = false;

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

    // Takes what the socket has now: the bytes read, 0 at the end of the stream, -1 on an error.
    ssize_t takeWhatArrived() { return fill(std::chrono::milliseconds(0)); }

    // Bytes read and not yet taken by a request.
    size_t unread() const { return m_buffer.size() - m_at; }
    // Whether the unread bytes hold a request's whole head.
    bool holdsWholeHead() const { return blankLineAfter(m_at) != std::string::npos; }
    // Between requests: a buffer that holds nothing unread is let go, so that a connection
    // that waits costs little more than its socket.
    void settle() {
        if (m_at == m_buffer.size()) {
            m_buffer = std::string();
            m_at = 0;
        }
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

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

// An open connection between its requests, or in one.
struct ServiceServer::Connection {
    Connection(socket_t accepted, std::chrono::milliseconds idle)
        : socket(accepted)
        , stream(accepted, idle) {}

    const socket_t socket;
    ConnectionStream stream; // only the thread that serves it touches it
    size_t served = 0;
    size_t group = 0; // of the workers that serve it
    // What the sweep looks at, set by the thread that serves it.
    std::atomic<bool> busy = false;
    std::atomic<int64_t> waitingSince = nowMs(); // for its next request
    std::atomic<int64_t> headDeadline = 0;       // of the head begun; 0 when none has
};

namespace {

using Connection = ServiceServer::Connection;

// The server's threads and its open connections. A connection between its requests waits in
// a socket watch, without a thread; a ready one is served by a worker that waits on that watch,
// one request (or the ones pipelined behind it), then goes back to wait. The workers are as
// many as the cores, in groups of four, each group with a watch of its own and the connections
// given to the groups in turn. When all of a group are busy and none has ended a request for a
// while (handlers that wait for a job, slow readers of large answers), the overseer starts one
// more there, up to `limits.workers` in all; one that then finds nothing to do for a while
// ends. Busy with quick requests, they stay as many as the cores. A connection past
// `limits.connections` goes to the two threads that refuse (503), so that it gets an answer at
// once.
//
// The overseer also sweeps out what waits too long: a connection idle past the keep-alive time,
// a head not whole by its deadline. It only ends the connection (hangUp): the worker the watch
// then hands it to sees its end and closes it, so that a socket is closed by one thread only.
class Workers final : public httplib::TaskQueue {
public:
    struct Calls {
        std::function<bool(Connection&)> serve; // false: close the connection
        std::function<void(socket_t)> refuse;
        std::chrono::milliseconds idle;     // keep-alive time
        std::chrono::milliseconds readTime; // for each read and write in a request
    };

    Workers(const ServiceServer::Limits& limits, Calls calls)
        : m_limits(limits)
        , m_calls(std::move(calls)) {
        const size_t first = std::min(
            std::max<size_t>(limits.workers, 1),
            limits.firstWorkers > 0 ? limits.firstWorkers
                                    : std::max<size_t>(std::thread::hardware_concurrency(), 4));
        const size_t groups = (first + kPerGroup - 1) / kPerGroup;
        for (size_t g = 0; g < groups; ++g) {
            auto& group = *m_groups.emplace_back(std::make_unique<Group>());
            group.first = first / groups + (g < first % groups ? 1 : 0);
        }
        for (auto& group : m_groups)
            for (size_t i = 0; i < group->first; ++i)
                startWorker(*group);
        m_overseer = std::thread([this] { oversee(); });
        for (int i = 0; i < 2; ++i)
            m_refusers.emplace_back([this] { refuseWaiting(); });
    }

    ~Workers() override { closeAll(); }

    // httplib calls it on its accepting thread with what serves a new connection; that is
    // ServiceServer::process_and_close_socket, which hands the socket to admit().
    void enqueue(std::function<void()> connection) override { connection(); }

    void admit(socket_t socket) {
        auto connection = std::make_unique<Connection>(socket, m_calls.readTime);
        Connection* raw = connection.get();
        raw->group = m_nextGroup++ % m_groups.size();
        std::unique_lock guard(m_lock);
        if (!m_stopping && m_open.size() < m_limits.connections) {
            m_open.emplace(raw, std::move(connection));
            guard.unlock();
            if (m_groups[raw->group]->watch.watch(intptr_t(socket), raw))
                return;
            guard.lock();
            m_open.erase(raw);
        }
        m_toRefuse.push_back(socket);
        guard.unlock();
        m_wake.notify_all();
    }

    void shutdown() override {
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        for (auto& group : m_groups)
            group->watch.wakeAll();
        m_wake.notify_all();
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [&] { return m_workers == 0; });
        }
        m_overseer.join();
        for (std::thread& thread : m_refusers)
            thread.join();
        m_refusers.clear();
        closeAll();
    }

private:
    // The workers that wait on one socket watch: a watch shared by many threads makes them
    // queue for it (epoll's own lock), and its latency with them.
    struct Group {
        platform::SocketWatch watch;
        size_t first = 0;   // workers from the start
        size_t workers = 0; // under m_lock
        std::atomic<size_t> idle = 0;
        std::atomic<uint64_t> ended = 0; // requests ended
    };

    static constexpr size_t kPerGroup = 4;
    static constexpr int64_t kLook = 200;      // ms: a worker's wait for a connection
    static constexpr int kIdleLooksToEnd = 50; // an extra worker ends after 10 s without work
    static constexpr auto kSweep = std::chrono::milliseconds(200);
    // All of a group busy and none of them ended a request for this long: one more worker.
    static constexpr auto kStuck = std::chrono::milliseconds(20);

    // With m_lock held, or before any other thread runs.
    void startWorker(Group& group) {
        ++m_workers;
        ++group.workers;
        ++group.idle;
        std::thread([this, &group] { work(group); }).detach();
    }

    void work(Group& group) {
        int idleLooks = 0;
        for (;;) {
            auto* connection = static_cast<Connection*>(group.watch.next(kLook));
            if (!connection) {
                std::lock_guard guard(m_lock);
                if (m_stopping || (++idleLooks >= kIdleLooksToEnd && group.workers > group.first)) {
                    --group.idle;
                    --group.workers;
                    if (--m_workers == 0)
                        m_wake.notify_all();
                    return;
                }
                continue;
            }
            idleLooks = 0;
            if (group.idle.fetch_sub(1) == 1 && m_overseerRests.exchange(false))
                m_wake.notify_all(); // the overseer looks whether they are stuck

            connection->busy = true;
            bool keep = m_calls.serve(*connection);
            connection->busy = false;
            connection->waitingSince = nowMs();
            group.ended.fetch_add(1, std::memory_order_relaxed);

            keep = keep && !m_stopping &&
                   group.watch.watchAgain(intptr_t(connection->socket), connection);
            if (!keep)
                close(connection);
            ++group.idle;
        }
    }

    void oversee() {
        auto sweepAt = Clock::now() + kSweep;
        std::vector<uint64_t> ended(m_groups.size());
        std::unique_lock guard(m_lock);
        while (!m_stopping) {
            const auto allBusy = [](const std::unique_ptr<Group>& group) {
                return group->idle == 0;
            };
            if (std::any_of(m_groups.begin(), m_groups.end(), allBusy)) {
                // Looked at every kStuck while a group is all busy; told by the worker that
                // took a group's last idle place otherwise.
                for (size_t g = 0; g < m_groups.size(); ++g)
                    ended[g] = m_groups[g]->ended;
                m_wake.wait_for(guard, kStuck, [&] { return m_stopping.load(); });
                for (size_t g = 0; g < m_groups.size() && !m_stopping; ++g)
                    if (Group& group = *m_groups[g];
                        group.idle == 0 && group.ended == ended[g] && m_workers < m_limits.workers)
                        startWorker(group);
            } else {
                m_overseerRests = true;
                m_wake.wait_until(guard, sweepAt, [&] { return m_stopping || !m_overseerRests; });
                m_overseerRests = false;
            }
            if (Clock::now() >= sweepAt) {
                sweep();
                sweepAt = Clock::now() + kSweep;
            }
        }
    }

    // With m_lock held: ends the connections that waited too long.
    void sweep() {
        const int64_t now = nowMs();
        for (const auto& [connection, owned] : m_open) {
            if (connection->busy)
                continue;
            const int64_t head = connection->headDeadline;
            if ((head != 0 && now >= head) ||
                (head == 0 && now - connection->waitingSince >= m_calls.idle.count()))
                platform::hangUp(intptr_t(connection->socket));
        }
    }

    void refuseWaiting() {
        for (;;) {
            socket_t socket = INVALID_SOCKET;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return !m_toRefuse.empty() || m_stopping; });
                if (m_toRefuse.empty())
                    return;
                socket = m_toRefuse.front();
                m_toRefuse.pop_front();
            }
            m_calls.refuse(socket);
            platform::closeSocket(intptr_t(socket));
        }
    }

    // Out of the open ones first, so that the sweep never ends a socket closed, or one whose
    // number was given again.
    void close(Connection* connection) {
        std::unique_ptr<Connection> owned;
        {
            std::lock_guard guard(m_lock);
            const auto it = m_open.find(connection);
            owned = std::move(it->second);
            m_open.erase(it);
        }
        m_groups[connection->group]->watch.forget(intptr_t(connection->socket));
        platform::closeSocket(intptr_t(connection->socket));
    }

    void closeAll() {
        std::unique_lock guard(m_lock);
        while (!m_open.empty()) {
            Connection* connection = m_open.begin()->first;
            guard.unlock();
            close(connection);
            guard.lock();
        }
        for (socket_t socket : m_toRefuse)
            platform::closeSocket(intptr_t(socket));
        m_toRefuse.clear();
    }

    const ServiceServer::Limits m_limits;
    const Calls m_calls;
    std::vector<std::unique_ptr<Group>> m_groups;
    std::atomic<size_t> m_nextGroup = 0; // for the next connection, in turn
    std::mutex m_lock; // over the open connections, the ones to refuse, the count of workers
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_open;
    std::deque<socket_t> m_toRefuse;
    std::condition_variable m_wake; // the overseer, the refusers, the end of the workers
    size_t m_workers = 0;           // in all groups
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_overseerRests = false; // waits for the sweep's time, to be told
    std::thread m_overseer;
    std::vector<std::thread> m_refusers;
};

} // namespace

ServiceServer::ServiceServer()
    : ServiceServer(Limits()) {}

ServiceServer::ServiceServer(Limits limits)
    : m_limits(limits) {
    new_task_queue = [this] {
        using std::chrono::milliseconds, std::chrono::seconds, std::chrono::microseconds;
        Workers::Calls calls{
            [this](Connection& connection) { return serve(connection); },
            [this](socket_t socket) { refuse(socket); },
            std::chrono::duration_cast<milliseconds>(seconds(keep_alive_timeout_sec_)),
            std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_) +
                                                     microseconds(read_timeout_usec_)),
        };
        auto* workers = new Workers(m_limits, std::move(calls));
        m_admit = [workers](socket_t socket) { workers->admit(socket); };
        return workers;
    };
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
    m_admit(sock); // see Workers::enqueue
    return true;
}

bool ServiceServer::serve(Connection& connection) {
    ConnectionStream& stream = connection.stream;
    // The watch may hand out a socket that has nothing after all (Windows, where a closed
    // socket's handle can be given to a new one while it was polled): it waits again.
    if (stream.unread() == 0 &&
        !waitFor(connection.socket, Ready::Read, std::chrono::milliseconds(0)))
        return true;
    if (stream.takeWhatArrived() <= 0)
        return false; // its end, or an error
    t_socket = intptr_t(connection.socket);
    bool keep = true;
    while (keep) {
        if (!stream.holdsWholeHead()) {
            if (stream.unread() == 0) {
                connection.headDeadline = 0;
            } else if (connection.headDeadline == 0) {
                connection.headDeadline = nowMs() + m_limits.headTime.count();
            } else if (nowMs() >= connection.headDeadline) {
                keep = false; // not whole in time
            }
            // A head larger than any request of ours ends it at once.
            keep = keep && stream.unread() < kMaxHead;
            break;
        }
        stream.beginHead(Clock::now() + m_limits.headTime);
        connection.headDeadline = 0;
        t_closeAfter = false;
        bool closed = false;
        const bool last = ++connection.served == keep_alive_max_count_;
        keep = process_request(stream, last, closed, nullptr) && !closed && !t_closeAfter &&
               stream.headEnded() && !last && svr_sock_ != INVALID_SOCKET;
    }
    t_socket = -1;
    stream.settle();
    return keep;
}

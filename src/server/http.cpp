// The HTTP side of kpkprobe --serve, on cpp-httplib. httplib parses each
// request and writes each response; this file adds what a server facing
// any client needs around it: every connection reads its request head into
// a bounded buffer under deadlines before httplib sees it, bodies are never
// read, the threads and the waiting connections are bounded, and SIGINT or
// SIGTERM stop it all.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/endpoints.h"
#include "server/serve.h"

namespace kpk::server {

namespace {

// A request line (with its line end) longer than this gets 414, a head
// longer than this gets 431.
constexpr std::size_t maxRequestLine = 4096;
constexpr std::size_t maxHead = 8192;
// A connection waits this long for the next request, a request head must
// arrive within headTimeout of its first byte, and a response must be taken
// within writeTimeout.
constexpr auto idleTimeout = std::chrono::seconds(5);
constexpr auto headTimeout = std::chrono::seconds(10);
constexpr auto writeTimeout = std::chrono::seconds(5);
// Connections served at once, each by its own thread, and accepted
// connections waiting for a thread; beyond both, a connection gets 503.
constexpr std::size_t maxWorkers = 128;
constexpr std::size_t maxWaiting = 128;
// Requests on one connection before it is closed.
constexpr std::size_t requestsPerConnection = 1000000;
constexpr int listenBacklog = 1024;

using Clock = std::chrono::steady_clock;

// A connection refused for want of room is answered in the accepting thread.
thread_local bool refusing = false;

// The worker threads: started as connections come, up to maxWorkers; at
// most maxWorkers + maxWaiting connections are served or wait at once.
class Workers final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override {
        {
            std::unique_lock lock(mutex_);
            if (jobs_.size() + busy_ >= maxWorkers + maxWaiting) {
                lock.unlock();
                refusing = true;
                job();  // answers 503 at once and closes
                refusing = false;
                return;
            }
            jobs_.push_back(std::move(job));
            if (jobs_.size() > idle_ && threads_.size() < maxWorkers)
                threads_.emplace_back([this] { work(); });
        }
        ready_.notify_one();
    }

    // Runs what is queued (each connection sees that the server stops and
    // closes) and joins the threads.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.unlock();
            job();
            lock.lock();
            --busy_;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;  // connections waiting for a thread
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;  // threads waiting for a connection
    std::size_t busy_ = 0;  // threads serving one
    bool stopping_ = false;
};

std::string addressText(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    } else {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        port = ntohs(in4.sin_port);
    }
    return text;
}

// One client connection: its request heads, read here, and its responses,
// collected and sent in one piece.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            remoteIp_ = addressText(a, remotePort_);
        length = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            localIp_ = addressText(a, localPort_);
    }

    enum class Head { complete, closed, timedOut, lineTooLong, tooLarge };

    // Reads until the buffer holds a whole request head (it may already),
    // waiting at most idleTimeout for its first byte and headTimeout for the
    // rest.
    Head readHead() {
        Clock::time_point deadline = Clock::now() + idleTimeout;
        bool started = held_ > 0;
        if (started)
            deadline = Clock::now() + headTimeout;
        for (;;) {
            if (const Head h = checkHead(); h != Head::closed)
                return h;
            if (held_ == maxHead)
                return Head::tooLarge;
            if (!waitFor(POLLIN, deadline))
                return started ? Head::timedOut : Head::closed;
            const ssize_t n = ::recv(fd_, buffer_ + held_, maxHead - held_, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0)
                return Head::closed;
            if (!started)
                deadline = Clock::now() + headTimeout;
            started = true;
            held_ += static_cast<std::size_t>(n);
        }
    }

    // After a request: drops its head from the buffer, keeping what follows
    // (the next request of a client that sends several at once).
    void consumeHead() {
        std::memmove(buffer_, buffer_ + headEnd_, held_ - headEnd_);
        held_ -= headEnd_;
        headEnd_ = readAt_ = 0;
    }

    // Sends what the responses wrote; false when the client does not take it
    // in time or has gone.
    bool flush() {
        const Clock::time_point deadline = Clock::now() + writeTimeout;
        std::size_t sent = 0;
        while (sent < out_.size()) {
            const ssize_t n =
                ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (!waitFor(POLLOUT, deadline))
                    return false;
                continue;
            }
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        out_.clear();
        return true;
    }

    // httplib reads the head from the buffer, and nothing after it: no body
    // is ever read.
    bool is_readable() const override { return readAt_ < headEnd_; }
    bool is_writable() const override { return true; }
    ssize_t read(char* to, size_t size) override {
        const std::size_t n = std::min(size, headEnd_ - readAt_);
        std::memcpy(to, buffer_ + readAt_, n);
        readAt_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* from, size_t size) override {
        out_.append(from, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remoteIp_;
        port = remotePort_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = localIp_;
        port = localPort_;
    }
    socket_t socket() const override { return fd_; }

private:
    // Whether the buffer holds a whole head or one already over a limit;
    // closed stands for neither yet.
    Head checkHead() {
        const std::string_view held(buffer_, held_);
        const std::size_t lineEnd = held.find('\n');
        if ((lineEnd == std::string_view::npos ? held_ : lineEnd + 1) > maxRequestLine)
            return Head::lineTooLong;
        const std::size_t end = held.find("\r\n\r\n");
        if (end == std::string_view::npos)
            return Head::closed;
        headEnd_ = end + 4;
        readAt_ = 0;
        return Head::complete;
    }

    // Waits until the socket is ready for events; false at the deadline or
    // when the server stops.
    bool waitFor(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || fds[1].revents)
                return false;
            return true;
        }
    }

    int fd_;
    int stopFd_;
    char buffer_[maxHead];
    std::size_t held_ = 0;     // bytes in the buffer
    std::size_t headEnd_ = 0;  // the end of the current head
    std::size_t readAt_ = 0;   // what httplib has read of it
    std::string out_;
    std::string remoteIp_, localIp_;
    int remotePort_ = 0, localPort_ = 0;
};

// An answer written here, for a head httplib never sees: the status line,
// the headers every answer carries, a JSON body, and the connection closes.
std::string closingAnswer(int status, const char* reason, const char* error) {
    const std::string body = std::string("{\"error\":\"") + error + "\"}\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Closes a connection so that its last answer arrives: the sending side
// first, then what the client still sends is read and dropped for a moment,
// since closing with unread input would reset the connection.
void lingeringClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(500);
    char drop[4096];
    std::size_t dropped = 0;
    while (dropped < 65536) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
        if (n <= 0)
            break;
        dropped += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void sendNow(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Per connection: whether the request in hand came with a body, which is
// never read, so the connection must close after its answer.
thread_local bool requestHasBody = false;

void setJson(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
}

void setError(httplib::Response& res, int status, const char* message) {
    res.status = status;
    res.set_content(std::string("{\"error\":\"") + message + "\"}\n", "application/json");
}

// Every request comes here, before httplib would look for files or read a
// body: the endpoints, the page, and JSON errors for everything else.
httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res) {
    const bool known = req.path == "/" || req.path == "/standard" || req.path == "/standard/line" ||
                       req.path == "/standard/map";
    if (!known) {
        setError(res, 404, "no such endpoint: try /standard?fen=FEN, /standard/line, /standard/map or /");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        setError(res, 405, "only GET and HEAD are answered");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path == "/") {
        res.status = 200;
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src data:");
        res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }
    Reply reply;
    if (!req.has_param("fen"))
        missingFenReply(reply);
    else if (const std::string fen = req.get_param_value("fen"); req.path == "/standard")
        standardReply(fen, reply);  // dtc, the other parameter Lichess knows, changes nothing
    else if (req.path == "/standard/line")
        lineReply(fen, reply);
    else
        mapReply(fen, reply);
    setJson(res, reply);
    return httplib::Server::HandlerResponse::Handled;
}

const char* errorMessage(int status) {
    switch (status) {
    case 400: return "the request cannot be read as HTTP";
    case 413: return "request bodies are not read";
    case 414: return "the request line is too long";
    case 416: return "ranges are not served";
    default: return "the server cannot answer this request";
    }
}

class Server final : public httplib::Server {
public:
    explicit Server(int stopFd) : stopFd_(stopFd) {
        new_task_queue = [] { return new Workers; };
        set_keep_alive_max_count(requestsPerConnection);
        set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count());
        set_default_headers({{"Access-Control-Allow-Origin", "*"}, {"X-Content-Type-Options", "nosniff"}});
        set_pre_routing_handler(route);
        // A restarted server may take its port at once, but no second
        // server shares a port in use (httplib's default would let it).
        set_socket_options([](socket_t fd) {
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        // Answers httplib writes itself (a request it cannot read) get a
        // JSON body too.
        set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty())
                return HandlerResponse::Unhandled;
            setError(res, res.status, errorMessage(res.status));
            return HandlerResponse::Handled;
        }));
        set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            setError(res, 500, errorMessage(500));
        });
    }

    // The listening socket, for its address and its backlog.
    socket_t listeningSocket() const { return svr_sock_; }

private:
    bool process_and_close_socket(socket_t fd) override {
        if (refusing) {
            sendNow(fd, closingAnswer(503, "Service Unavailable", "too many connections; try again"));
            ::close(fd);
            return true;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::unique_ptr<Connection> c(new Connection(fd, stopFd_));
        for (std::size_t served = 0; served < requestsPerConnection; ++served) {
            switch (c->readHead()) {
            case Connection::Head::complete: break;
            case Connection::Head::closed: ::close(fd); return true;
            case Connection::Head::timedOut:
                return refuse(fd, 408, "Request Timeout", "the request came too slowly");
            case Connection::Head::lineTooLong:
                return refuse(fd, 414, "URI Too Long", "the request line is too long");
            case Connection::Head::tooLarge:
                return refuse(fd, 431, "Request Header Fields Too Large", "the request head is too large");
            }
            bool closed = false;
            requestHasBody = false;
            const bool ok = process_request(*c, served + 1 == requestsPerConnection, closed,
                                            [](httplib::Request& req) { prepare(req); });
            const bool sent = c->flush();
            if (!ok || !sent || closed || requestHasBody) {
                lingeringClose(fd);
                return true;
            }
            c->consumeHead();
        }
        lingeringClose(fd);
        return true;
    }

    // Answers a head that httplib never sees and closes the connection.
    static bool refuse(int fd, int status, const char* reason, const char* error) {
        sendNow(fd, closingAnswer(status, reason, error));
        lingeringClose(fd);
        return true;
    }

    // Before routing: a request with a body gets its answer and then the
    // connection closes; no 100 Continue invites the body, and no ranges
    // cut the answer.
    static void prepare(httplib::Request& req) {
        requestHasBody = req.has_header("Transfer-Encoding") ||
                         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
        if (requestHasBody) {
            req.headers.erase("Connection");
            req.headers.emplace("Connection", "close");
        }
        req.headers.erase("Expect");
        req.ranges.clear();
    }

    int stopFd_;
};

// "[ADDRESS:]PORT" with an IPv6 address in brackets; false when it is not.
bool readAddress(std::string_view text, std::string& host, int& port) {
    host = "127.0.0.1";
    std::string_view portText = text;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    if (host.empty() || portText.empty() || portText.size() > 5)
        return false;
    port = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return port <= 65535;
}

void say(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(1, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

void complain(const std::string& text) { (void)!::write(2, text.data(), text.size()); }

}  // namespace

int serve(std::string_view address) {
    std::string host;
    int port = 0;
    if (!readAddress(address, host, port)) {
        complain("kpkprobe: --serve takes [ADDRESS:]PORT, such as 8080, 127.0.0.1:0 or [::1]:8080; not \"" +
                 std::string(address.substr(0, 200)) + "\"\n");
        return 2;
    }

    // The signals that stop the server wait for one thread that asks for
    // them; every other thread, started after this, blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        complain(std::string("kpkprobe: cannot serve: ") + std::strerror(errno) + "\n");
        return 1;
    }
    Server server(stopFd);
    if (!server.bind_to_port(host, port)) {
        complain("kpkprobe: cannot listen on " + std::string(address) + ": " + std::strerror(errno) + "\n");
        ::close(stopFd);
        return 1;
    }
    // httplib listens with a short backlog; a burst of clients needs more.
    ::listen(server.listeningSocket(), listenBacklog);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(server.listeningSocket(), reinterpret_cast<sockaddr*>(&bound), &length);
    int boundPort = 0;
    const std::string boundHost = addressText(bound, boundPort);
    const std::string url = bound.ss_family == AF_INET6 ? "http://[" + boundHost + "]:" : "http://" + boundHost + ":";
    say("kpkprobe: serving " + url + std::to_string(boundPort) + "/\n");

    std::atomic<bool> listening{true};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        const std::uint64_t one = 1;
        (void)!::write(stopFd, &one, sizeof one);  // every connection closes
        // The server stops once it runs; a listen that ended on its own
        // needs nothing.
        while (listening && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (listening)
            server.stop();
    });
    const bool stopped = server.listen_after_bind();
    const int error = errno;
    listening = false;
    // Stopped by a signal, or a listen that failed on its own, which still
    // has to end the signal thread.
    pollfd signalled{stopFd, POLLIN, 0};
    const bool bySignal = ::poll(&signalled, 1, 0) == 1;
    if (!bySignal)
        pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    ::close(stopFd);
    if (!bySignal || !stopped) {
        complain("kpkprobe: the server stopped accepting connections: " + std::string(std::strerror(error)) + "\n");
        return 1;
    }
    return 0;
}

}  // namespace kpk::server

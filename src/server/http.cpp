// The HTTP side of kpkprobe --serve, on Boost.Beast over Asio: Beast reads
// each request head under its limits and writes each response, Asio waits
// for every connection at once, an event loop on each answering thread,
// uriparser reads the request target. What this file adds is the server's policy: the limits'
// values, the routes, the builds of cold endings off the answering threads,
// the bound on connections, and the signals that stop it all.

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>  // Asio 1.74 needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <uriparser/Uri.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "dtm/dtm.h"
#include "dtm/ending.h"
#include "server/endpoints.h"
#include "server/serve.h"

namespace kpk::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The limits, all of them. Beast refuses a head (request line and fields)
// over maxHead bytes (431) and any body (413); a request target over
// maxTarget bytes gets 414. A connection waits idleTimeout for the first
// byte of its next request, and the whole head must then arrive within
// headTimeout (408 after that); a response must be taken within
// writeTimeout. At most maxConnections are open at once (fewer where the
// descriptors do not allow it); one beyond them gets 503 and is closed.
constexpr std::uint32_t maxHead = 8192;
constexpr std::size_t maxTarget = 4096;
constexpr auto idleTimeout = 5s;
constexpr auto headTimeout = 10s;
constexpr auto writeTimeout = 5s;
constexpr std::size_t maxConnections = 10000;
// Descriptors kept for what is not a connection: a few for the process (the
// listening socket, standard streams, the spare), a few for each event
// loop (its epoll, its wake-up and timer descriptors).
constexpr std::size_t reservedDescriptors = 16;
constexpr std::size_t descriptorsPerLoop = 4;
// Answering threads beyond this share the work of those there are.
constexpr unsigned maxLoops = 64;
// What a connection's buffer starts with; it grows to maxHead for a long
// head, and shrinks back once the head is answered.
constexpr std::size_t firstRead = 1024;
// What is read and dropped of a closing connection, so that its last
// answer is not lost to a reset: at most this much, for at most lingerTime.
constexpr std::size_t lingerBytes = 65536;
constexpr auto lingerTime = 500ms;
constexpr std::size_t dropSize = 4096;
// A pause before accepting again when the process has no descriptor left.
constexpr auto descriptorPause = 50ms;
// How long after SIGINT or SIGTERM the process may take to end.
constexpr auto stopGrace = 500ms;
// How often the memory of closed connections is given back, and how many
// fewer must be open for it.
constexpr auto trimPeriod = 1s;
constexpr std::size_t trimDrop = 256;
constexpr int trimRounds = 12;  // beyond the longest deadline of a connection

constexpr const char* allowed = "GET, HEAD, OPTIONS";

using Response = http::response<http::string_body>;

void complain(const std::string& text) { (void)!::write(2, text.data(), text.size()); }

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

// ---------------------------------------------------------------- builds

// Builds cold endings on a thread of its own, one after another, each on
// the given number of threads; every request that needs an ending being
// built waits for that one build.
class Builder {
public:
    // The error is empty on success, else why the tables could not be built.
    using Done = std::function<void(const std::string& ending, const std::string& error)>;

    explicit Builder(unsigned threads) : threads_(threads), thread_([this] { work(); }) {}
    ~Builder() { stop(); }

    void build(int ending, Done done) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                std::vector<Done>& waiting = waiting_[ending];
                waiting.push_back(std::move(done));
                if (waiting.size() == 1)
                    queue_.push_back(ending);
                ready_.notify_one();
                return;
            }
        }
        done(dtm::endingInfo(ending).name, "the server is stopping");
    }

    // Makes a build in progress give up, and joins the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        kpk::stopBuilding();
        ready_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            const int ending = queue_.front();
            queue_.pop_front();
            lock.unlock();
            std::string name = dtm::endingInfo(ending).name, error;
            try {
                dtm::buildEnding(ending, threads_);
            } catch (const BuildError& e) {
                name = e.ending();
                error = e.what();
            } catch (const std::bad_alloc&) {
                error = "out of memory";
            }
            lock.lock();
            std::vector<Done> waiting = std::move(waiting_[ending]);
            waiting_.erase(ending);
            lock.unlock();
            for (Done& done : waiting)
                done(name, error);
            lock.lock();
        }
    }

    unsigned threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<int> queue_;
    std::map<int, std::vector<Done>> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

// ---------------------------------------------------------------- routes

enum class Endpoint { page, standard, line, mainline, map, none };

struct Target {
    Endpoint endpoint = Endpoint::none;
    bool valid = true;  // a URI reference; else 400
    std::optional<std::string> fen;  // the fen parameter, decoded
};

// The endpoint and fen parameter of a request target, read by uriparser:
// the path as sent (no file is ever read, so "/%2e%2e/" is just unknown),
// the query decoded with '+' for a space, as forms send it.
Target readTarget(std::string_view text) {
    Target t;
    UriUriA uri;
    const char* error = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) {
        t.valid = false;
        return t;
    }
    std::string path;
    for (const UriPathSegmentA* s = uri.pathHead; s != nullptr; s = s->next)
        path.append("/").append(s->text.first, s->text.afterLast);
    if (path.empty() || path == "/")
        t.endpoint = Endpoint::page;
    else if (path == "/standard")
        t.endpoint = Endpoint::standard;
    else if (path == "/standard/line")
        t.endpoint = Endpoint::line;
    else if (path == "/standard/mainline")
        t.endpoint = Endpoint::mainline;
    else if (path == "/standard/map")
        t.endpoint = Endpoint::map;
    if (uri.query.first != nullptr) {
        UriQueryListA* list = nullptr;
        int count = 0;
        if (uriDissectQueryMallocExA(&list, &count, uri.query.first, uri.query.afterLast, URI_TRUE,
                                     URI_BR_DONT_TOUCH) == URI_SUCCESS) {
            for (const UriQueryListA* q = list; q != nullptr; q = q->next)
                if (std::strcmp(q->key, "fen") == 0 && !t.fen)
                    t.fen = q->value != nullptr ? q->value : "";
            uriFreeQueryListA(list);
        } else {
            t.valid = false;
        }
    }
    uriFreeUriMembersA(&uri);
    return t;
}

void setJson(Response& res, int status, std::string body) {
    res.result(static_cast<unsigned>(status));
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
}

std::string errorBody(const char* message) { return std::string("{\"error\":\"") + message + "\"}\n"; }

// ---------------------------------------------------------------- connections

class Server;

// The connections open now, and the most open at once since the server
// last gave memory back.
struct OpenCount {
    std::atomic<std::size_t> open{0};
    std::atomic<std::size_t> most{0};
};

// One client connection: its requests read by Beast one at a time, each
// answered before the next is read.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server);
    ~Session();

    void start() { waitForRequest(); }

private:
    void waitForRequest();
    void readRequest();
    void onRequest(beast::error_code ec);
    void answer(const Target& target, bool head, int version, bool keepAlive);
    void respondTo(const Target& target, bool head, int version, bool keepAlive);
    void refuse(http::status status, const char* message, int version = 11);
    void send(bool keepAlive);
    void linger();

    beast::tcp_stream stream_;
    // The head's deadline, on a timer of its own: a stream that times out
    // closes its socket, and a late head still gets its 408.
    asio::steady_timer headDeadline_{stream_.get_executor()};
    bool readingHead_ = false;
    Server& server_;
    std::shared_ptr<OpenCount> open_;  // the server's count of open connections
    beast::flat_buffer buffer_{maxHead + firstRead};
    std::optional<http::request_parser<http::empty_body>> parser_;
    Response response_;
    std::unique_ptr<char[]> drop_;  // what a closing connection reads and drops
    std::size_t dropped_ = 0;
};

// The answering threads' event loops, one each: a connection stays with
// the loop it is given, so that no two threads contend for one loop.
using Loops = std::vector<std::unique_ptr<asio::io_context>>;

class Server {
public:
    // The first loop accepts; connections go to each loop in turn.
    Server(Loops& loops, Builder& builder, std::size_t connections)
        : loops_(loops), io_(*loops.front()), builder_(builder), acceptor_(io_), limit_(connections) {}

    beast::error_code listen(const tcp::endpoint& at) {
        beast::error_code ec;
        acceptor_.open(at.protocol(), ec);
        if (!ec)
            acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && at.protocol() == tcp::v6())
            acceptor_.set_option(asio::ip::v6_only(false), ec);
        if (!ec)
            acceptor_.bind(at, ec);
        if (!ec)
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        return ec;
    }
    tcp::endpoint local() const { return acceptor_.local_endpoint(); }

    // Asio keeps a record for each socket in a pool that only grows; made
    // here for every connection the server may hold, the records lie
    // together rather than scattered among the connections' memory, which
    // can then go back to the system once they close.
    void reserveSocketRecords() noexcept {
        try {
            std::vector<tcp::socket> sockets;
            const std::size_t each = limit_ / loops_.size() + 1;
            sockets.reserve(each * loops_.size());
            beast::error_code ec;
            for (const std::unique_ptr<asio::io_context>& loop : loops_)
                for (std::size_t i = 0; i < each && !ec; ++i) {
                    sockets.emplace_back(*loop);
                    sockets.back().open(tcp::v4(), ec);
                }
        } catch (const std::bad_alloc&) {
            // Fewer records made now: the rest come as connections do.
        }
    }

    void accept() {
        next_ = (next_ + 1) % loops_.size();
        acceptor_.async_accept(*loops_[next_], [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory) {
                refuseWithSpare();
                return;
            }
            if (!ec) {
                if (open_->open.load(std::memory_order_relaxed) >= limit_) {
                    sendAndClose(socket, tooMany());
                } else {
                    beast::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    // Made on its own loop's thread, which alone runs it.
                    const auto executor = socket.get_executor();
                    asio::post(executor, [this, socket = std::move(socket)]() mutable {
                        std::make_shared<Session>(std::move(socket), *this)->start();
                    });
                }
            }
            accept();
        });
    }

    void stop() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        trimTimer_.cancel();
    }

    // Gives the memory of connections that have gone back to the system:
    // once a second, when many fewer are open than at the most since the
    // last release, the allocator's free pages are released, and again for a
    // few seconds after, as what the closed connections leave (their
    // timers) is freed.
    void trimMemory() {
        trimTimer_.expires_after(trimPeriod);
        trimTimer_.async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            const std::size_t open = open_->open.load(std::memory_order_relaxed);
            if (open + trimDrop < open_->most.load(std::memory_order_relaxed)) {
                trimsLeft_ = trimRounds;
                open_->most.store(open, std::memory_order_relaxed);
            }
            if (trimsLeft_ > 0) {
                --trimsLeft_;
                ::malloc_trim(0);
            }
            trimMemory();
        });
    }

    Builder& builder() { return builder_; }
    // Shared with each connection, which may end after the server.
    const std::shared_ptr<OpenCount>& openCount() const { return open_; }

private:
    static const std::string& tooMany() {
        static const std::string text = [] {
            Response res{http::status::service_unavailable, 11};
            res.set(http::field::access_control_allow_origin, "*");
            res.set(http::field::content_type, "application/json");
            res.set(http::field::connection, "close");
            res.body() = errorBody("too many connections; try again");
            res.prepare_payload();
            std::ostringstream out;
            out << res;
            return out.str();
        }();
        return text;
    }

    // Best effort, never waiting: a refused client is not worth a thread.
    static void sendAndClose(tcp::socket& socket, const std::string& text) {
        beast::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(text), ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // With no descriptor left, the descriptor kept spare for this moment
    // takes the next connection so that it can be refused, and accepting
    // goes on after a pause; the connections open are served as before.
    void refuseWithSpare() {
        if (spare_ >= 0) {
            ::close(spare_);
            spare_ = -1;
            beast::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (!ec)
                sendAndClose(socket, tooMany());
        }
        auto timer = std::make_shared<asio::steady_timer>(io_, descriptorPause);
        timer->async_wait([this, timer](beast::error_code ec) {
            if (ec)
                return;
            if (spare_ < 0)
                spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            accept();
        });
    }

    Loops& loops_;
    asio::io_context& io_;
    std::size_t next_ = 0;  // the loop the next connection goes to
    Builder& builder_;
    tcp::acceptor acceptor_;
    std::size_t limit_;
    asio::steady_timer trimTimer_{io_};
    int trimsLeft_ = 0;
    std::shared_ptr<OpenCount> open_ = std::make_shared<OpenCount>();
    int spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
};

Session::Session(tcp::socket socket, Server& server)
    : stream_(std::move(socket)), server_(server), open_(server.openCount()) {
    const std::size_t open = open_->open.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t most = open_->most.load(std::memory_order_relaxed);
    while (open > most && !open_->most.compare_exchange_weak(most, open, std::memory_order_relaxed)) {
    }
}

Session::~Session() { open_->open.fetch_sub(1, std::memory_order_relaxed); }

// Waits for the first bytes of the next request, unless they are here.
void Session::waitForRequest() {
    if (buffer_.size() > 0) {
        readRequest();
        return;
    }
    if (buffer_.capacity() > firstRead)
        buffer_.shrink_to_fit();
    stream_.expires_after(idleTimeout);
    stream_.async_read_some(buffer_.prepare(firstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                if (ec)
                                    return;  // gone, idle too long, or the server stops: closed
                                self->buffer_.commit(n);
                                self->readRequest();
                            });
}

void Session::readRequest() {
    parser_.emplace();
    parser_->header_limit(maxHead);
    parser_->body_limit(0);
    stream_.expires_never();
    readingHead_ = true;
    headDeadline_.expires_after(headTimeout);
    headDeadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && self->readingHead_) {
            self->readingHead_ = false;
            beast::error_code ignored;
            self->stream_.socket().cancel(ignored);  // the read ends, aborted
        }
    });
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
}

void Session::onRequest(beast::error_code ec) {
    const bool late = !readingHead_ && ec == asio::error::operation_aborted;
    readingHead_ = false;
    headDeadline_.cancel();
    if (late) {
        refuse(http::status::request_timeout, "the request came too slowly");
        return;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        refuse(http::status::request_header_fields_too_large, "the request head is too large");
        return;
    }
    if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
        refuse(http::status::payload_too_large, "request bodies are not read");
        return;
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset) {
        return;
    }
    if (ec) {
        refuse(http::status::bad_request, "the request cannot be read as HTTP");
        return;
    }
    const http::request<http::empty_body>& req = parser_->get();
    const int version = static_cast<int>(req.version());
    const bool keepAlive = req.keep_alive();
    if (req.target().size() > maxTarget) {
        refuse(http::status::uri_too_long, "the request target is too long", version);
        return;
    }
    const Target target = readTarget({req.target().data(), req.target().size()});
    if (!target.valid) {
        refuse(http::status::bad_request, "the request target is not a URI", version);
        return;
    }
    response_ = Response{};
    response_.version(static_cast<unsigned>(version));
    response_.set(http::field::access_control_allow_origin, "*");
    response_.set("X-Content-Type-Options", "nosniff");
    const http::verb method = req.method();
    if (target.endpoint == Endpoint::none) {
        setJson(response_, 404,
                errorBody("no such endpoint: try /standard?fen=FEN, /standard/mainline, /standard/line, "
                          "/standard/map or /"));
        send(keepAlive);
        return;
    }
    if (method == http::verb::options) {
        // Also a CORS preflight: any origin may ask, with GET or HEAD.
        response_.result(http::status::no_content);
        response_.set(http::field::allow, allowed);
        if (req.count(http::field::access_control_request_method)) {
            response_.set(http::field::access_control_allow_methods, allowed);
            if (const auto h = req.find(http::field::access_control_request_headers); h != req.end())
                response_.set(http::field::access_control_allow_headers, h->value());
            response_.set(http::field::access_control_max_age, "86400");
        }
        send(keepAlive);
        return;
    }
    if (method != http::verb::get && method != http::verb::head) {
        response_.set(http::field::allow, allowed);
        setJson(response_, 405, errorBody("only GET, HEAD and OPTIONS are answered"));
        send(keepAlive);
        return;
    }
    answer(target, method == http::verb::head, version, keepAlive);
}

// An answer whose ending is not built yet waits for its build, on the
// builder's thread; the answering threads go on with other connections.
void Session::answer(const Target& target, bool head, int version, bool keepAlive) {
    const int ending = target.fen && target.endpoint != Endpoint::page ? unbuiltEnding(*target.fen) : -1;
    if (ending < 0) {
        respondTo(target, head, version, keepAlive);
        return;
    }
    // The head's deadline does not run while the tables are built.
    stream_.expires_never();
    server_.builder().build(ending, [self = shared_from_this(), target, head, version, keepAlive](
                                        const std::string& name, const std::string& error) {
        asio::post(self->stream_.get_executor(), [self, target, head, version, keepAlive, name, error] {
            if (error.empty()) {
                self->respondTo(target, head, version, keepAlive);
                return;
            }
            Reply reply;
            buildFailedReply(name, error, reply);
            setJson(self->response_, reply.status, std::move(reply.body));
            if (head) {
                const std::size_t length = self->response_.body().size();
                self->response_.body().clear();
                self->response_.content_length(length);
            }
            self->send(keepAlive);
        });
    });
}

void Session::respondTo(const Target& target, bool head, int, bool keepAlive) {
    if (target.endpoint == Endpoint::page) {
        response_.result(http::status::ok);
        response_.set(http::field::content_type, "text/html; charset=utf-8");
        response_.set("Content-Security-Policy",
                      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                      "connect-src 'self'; img-src data:");
        response_.body().assign(page.data(), page.size());
    } else {
        Reply reply;
        if (!target.fen)
            missingFenReply(reply);
        else if (target.endpoint == Endpoint::standard)
            standardReply(*target.fen, reply);  // dtc, the other parameter Lichess knows, changes nothing
        else if (target.endpoint == Endpoint::line)
            lineReply(*target.fen, reply);
        else if (target.endpoint == Endpoint::mainline)
            mainlineReply(*target.fen, reply);
        else
            mapReply(*target.fen, reply);
        setJson(response_, reply.status, std::move(reply.body));
    }
    if (head) {
        // The head of the same answer: its length, no body.
        const std::size_t length = response_.body().size();
        response_.body().clear();
        response_.content_length(length);
    }
    send(keepAlive);
}

void Session::send(bool keepAlive) {
    response_.keep_alive(keepAlive);
    // No length for an answer that has no body by its status.
    if (!response_.has_content_length() && response_.result() != http::status::no_content)
        response_.prepare_payload();
    stream_.expires_after(writeTimeout);
    http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
        if (ec)
            return;
        self->response_ = Response{};  // its memory goes while the connection waits
        if (!keepAlive) {
            self->linger();
            return;
        }
        self->waitForRequest();
    });
}

// Answers a request that is not read any further, and closes.
void Session::refuse(http::status status, const char* message, int version) {
    response_ = Response{status, static_cast<unsigned>(version)};
    response_.set(http::field::access_control_allow_origin, "*");
    response_.set(http::field::content_type, "application/json");
    response_.body() = errorBody(message);
    response_.prepare_payload();
    send(false);
}

// Closes so that the last answer arrives: the sending side first, then what
// the client still sends is read and dropped for a moment, since closing
// with unread input would reset the connection.
void Session::linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!drop_) {
        drop_.reset(new char[dropSize]);
        stream_.expires_after(lingerTime);
    }
    const auto into = asio::buffer(drop_.get(), dropSize);
    stream_.async_read_some(into, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->dropped_ += n;
        if (!ec && self->dropped_ < lingerBytes)
            self->linger();
    });
}

// ---------------------------------------------------------------- start

// "[ADDRESS:]PORT" with an IPv6 address in brackets; false when it is not.
bool readAddress(std::string_view text, std::string& host, std::string& port) {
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
    int number = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    port = std::string(portText);
    return number <= 65535;
}

// Raises the soft limit of open descriptors to the hard one, and returns
// how many connections they leave room for beside the event loops.
std::size_t connectionRoom(std::size_t loops) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return maxConnections;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return maxConnections;
    const std::size_t descriptors = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t reserved = reservedDescriptors + descriptorsPerLoop * loops;
    return descriptors <= reserved ? 1 : std::min(maxConnections, descriptors - reserved);
}

std::string urlOf(const asio::ip::address& a, unsigned short port) {
    // A server on every address is visited on this machine's loopback.
    asio::ip::address visit = a;
    if (a.is_unspecified())
        visit = a.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                          : asio::ip::address(asio::ip::address_v4::loopback());
    const std::string host = visit.is_v6() ? "[" + visit.to_string() + "]" : visit.to_string();
    return "http://" + host + ":" + std::to_string(port) + "/";
}

int serveOn(const std::string& shown, const std::string& host, const std::string& port,
            const ServeOptions& options);

}  // namespace

int serve(std::string_view address, const ServeOptions& options) {
    std::string host, port;
    if (!readAddress(address, host, port)) {
        complain("kpkprobe: --serve takes [ADDRESS:]PORT, such as 8080, 127.0.0.1:0 or [::1]:8080; not \"" +
                 std::string(address.substr(0, 200)) + "\"\n");
        return 2;
    }
    // The builder's thread or the signals' that cannot be started, or no
    // memory for the server's own state: it cannot serve.
    try {
        return serveOn(std::string(address), host, port, options);
    } catch (const std::system_error& e) {
        complain(std::string("kpkprobe: cannot serve: ") + e.what() + "\n");
    } catch (const std::bad_alloc&) {
        complain("kpkprobe: cannot serve: out of memory\n");
    }
    return 1;
}

namespace {

int serveOn(const std::string& shown, const std::string& host, const std::string& port,
            const ServeOptions& options) {

    // The signals that stop the server wait for one thread that asks for
    // them; every other thread, started after this, blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const unsigned threads = options.threads != 0 ? options.threads : availableThreads();
    Loops loops;
    for (unsigned t = 0; t < std::min(threads, maxLoops); ++t)
        loops.push_back(std::make_unique<asio::io_context>(1));
    asio::io_context& io = *loops.front();
    // Keeps the answering threads running until the server stops.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    for (const std::unique_ptr<asio::io_context>& loop : loops)
        work.push_back(asio::make_work_guard(*loop));
    std::atomic<bool> stopped{false};
    Builder builder(threads);
    Server server(loops, builder, connectionRoom(loops.size()));

    std::mutex endMutex;
    std::condition_variable endSignalled;
    bool finished = false;  // the server has ended, by a signal or not
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        {
            std::lock_guard lock(endMutex);
            if (finished)
                return;  // woken by the server's own end
        }
        stopped = true;
        kpk::stopBuilding();  // a build in progress gives up
        asio::post(io, [&] {
            server.stop();
            for (std::size_t i = 0; i < loops.size(); ++i) {
                work[i].reset();
                loops[i]->stop();
            }
        });
        // The process ends soon after the signal whatever a build does: a
        // build that has not given up by then holds nothing worth waiting
        // for.
        std::unique_lock lock(endMutex);
        if (!endSignalled.wait_for(lock, stopGrace, [&] { return finished; }))
            std::_Exit(0);
    });
    const auto endStopper = [&] {
        {
            std::lock_guard lock(endMutex);
            finished = true;
        }
        endSignalled.notify_all();
        if (!stopped)
            pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    };

    beast::error_code ec;
    tcp::resolver resolver(io);
    const tcp::resolver::results_type found =
        resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        complain("kpkprobe: cannot listen on " + shown + ": cannot find the address of " + host + " (" +
                 ec.message() + ")\n");
        endStopper();
        return 1;
    }
    const tcp::endpoint at = found.begin()->endpoint();
    if (options.prepare) {
        try {
            generateDepthTables(options.threads);
        } catch (const BuildError& e) {
            endStopper();
            if (e.reason() == BuildError::Reason::stopped && stopped)
                return 0;
            complain(std::string("kpkprobe: cannot build the tables for ") + e.ending() + ": " + e.what() + "\n");
            return 1;
        } catch (const std::bad_alloc&) {
            endStopper();
            complain("kpkprobe: cannot build the tables: out of memory\n");
            return 1;
        }
        if (stopped) {
            endStopper();
            return 0;
        }
    }
    ec = server.listen(at);
    if (ec) {
        std::string reason = ec.message();
        if (ec.value() == EADDRNOTAVAIL) {
            const std::string number = at.address().to_string();
            reason = (number == host ? host : host + " (" + number + ")") + " is not an address of this machine";
        }
        complain("kpkprobe: cannot listen on " + shown + ": " + reason + "\n");
        endStopper();
        return 1;
    }
    const tcp::endpoint bound = server.local();
    std::string text = "kpkprobe: serving " + urlOf(bound.address(), bound.port()) + "\n";
    if (bound.address().is_unspecified())
        text += bound.address().is_v6() ? "kpkprobe: listening on every address of this machine\n"
                                        : "kpkprobe: listening on every IPv4 address of this machine\n";
    say(text);

    // A thread that cannot be started leaves the answering to the others:
    // its loop gets no connection.
    std::vector<std::thread> answering;
    for (std::size_t t = 1; t < loops.size(); ++t) {
        try {
            asio::io_context& loop = *loops[t];
            answering.emplace_back([&loop] { loop.run(); });
        } catch (const std::system_error&) {
            while (loops.size() > t) {
                work.pop_back();
                loops.pop_back();
            }
            break;
        }
    }
    server.reserveSocketRecords();
    server.accept();
    server.trimMemory();
    io.run();
    for (std::thread& t : answering)
        t.join();
    builder.stop();
    endStopper();
    return 0;
}

}  // namespace

}  // namespace kpk::server

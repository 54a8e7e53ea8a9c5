// The HTTP/1.1 server: Asio for sockets and threads, http_parser for the
// wire format. The only file of the program that sees Asio.
//
// It is our own rather than a framework's so that a body over its route's
// limit is answered 413 (or 415) as soon as the headers or the bytes show it,
// instead of the connection being dropped or the whole body buffered first.
#include "http/server.h"

#include "records/record_reader.h"

#include <asio.hpp>
#include <http_parser.h>

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace hv::http {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class Connection;

// What the server and its connections share; either may outlive the other.
struct Shared {
    Router router;
    ServerOptions options;

    std::mutex mutex;
    std::condition_variable all_closed;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
    // Read without the lock by connections deciding whether to keep alive.
    std::atomic<bool> stopping = false;
};

// After a refusal that leaves the body unread, the client is given this long
// to stop sending before the socket closes; closing on unread bytes would
// reset the connection and could destroy the answer before it is read.
constexpr auto linger_time = std::chrono::seconds(5);

char const* reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

// IMF-fixdate, spelled out by hand: strftime follows the process locale.
std::string http_date()
{
    static constexpr char const* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr char const* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::time_t now = std::time(nullptr);
    std::tm t {};
#ifdef _WIN32
    gmtime_s(&t, &now);
#else
    gmtime_r(&now, &t);
#endif
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

bool is_bodiless_status(int status)
{
    return status < 200 || status == 204 || status == 304;
}

std::string response_head(Response const& response, std::size_t body_size, bool close)
{
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    if (!response.content_type.empty())
        head += "Content-Type: " + response.content_type + "\r\n";
    for (auto const& h : response.headers)
        head += h.name + ": " + h.value + "\r\n";
    if (!is_bodiless_status(response.status))
        head += "Content-Length: " + std::to_string(body_size) + "\r\n";
    head += "Date: " + http_date() + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// One client connection. Every step runs on the connection's strand, so the
// parser, the timer and the socket are never touched by two threads at once;
// a handler runs on the strand too and blocks only its own connection.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
        : m_socket(std::move(socket))
        , m_timer(m_socket.get_executor())
        , m_shared(std::move(shared))
    {
        http_parser_init(&m_parser, HTTP_REQUEST);
        m_parser.data = this;
    }

    ~Connection()
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->connections.erase(this);
        if (m_shared->connections.empty())
            m_shared->all_closed.notify_all();
    }

    // Registers with the server, unless it is already stopping.
    void start()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->stopping)
                return;
            m_shared->connections.emplace(this, weak_from_this());
        }
        asio::post(m_socket.get_executor(), [self = shared_from_this()] {
            asio::error_code ec;
            auto peer = self->m_socket.remote_endpoint(ec);
            if (!ec)
                self->m_peer = peer.address().to_string();
            self->read_more();
        });
    }

    // The server stops: an idle connection closes now, a busy one after it
    // has answered the request in progress.
    void stop()
    {
        asio::post(m_socket.get_executor(), [self = shared_from_this()] {
            self->m_stopping = true;
            if (self->m_idle)
                self->close();
        });
    }

private:
    static http_parser_settings const& settings()
    {
        static http_parser_settings const s = [] {
            http_parser_settings s {};
            http_parser_settings_init(&s);
            s.on_message_begin = [](http_parser* p) { return self(p).on_message_begin(); };
            s.on_url = [](http_parser* p, char const* at, std::size_t n) { return self(p).on_url(at, n); };
            s.on_header_field = [](http_parser* p, char const* at, std::size_t n) { return self(p).on_field(at, n); };
            s.on_header_value = [](http_parser* p, char const* at, std::size_t n) { return self(p).on_value(at, n); };
            s.on_headers_complete = [](http_parser* p) { return self(p).on_headers_complete(); };
            s.on_body = [](http_parser* p, char const* at, std::size_t n) { return self(p).on_body(at, n); };
            s.on_message_complete = [](http_parser* p) { return self(p).on_message_complete(); };
            return s;
        }();
        return s;
    }
    static Connection& self(http_parser* p) { return *static_cast<Connection*>(p->data); }

    // What stopped the parser, to be dealt with once it has returned.
    enum class Pause { none, headers, body_over_limit, message };

    int on_message_begin()
    {
        m_in_message = true;
        m_header_deadline = Clock::now() + m_shared->options.idle_timeout;
        m_request = Request {};
        m_url.clear();
        m_field_done = true;
        return 0;
    }

    int on_url(char const* at, std::size_t n)
    {
        m_url.append(at, n);
        return 0;
    }

    int on_field(char const* at, std::size_t n)
    {
        if (m_field_done)
            m_request.headers.push_back({});
        m_field_done = false;
        m_request.headers.back().name.append(at, n);
        return 0;
    }

    int on_value(char const* at, std::size_t n)
    {
        m_field_done = true;
        m_request.headers.back().value.append(at, n);
        return 0;
    }

    int on_headers_complete()
    {
        m_request.method = http_method_str(static_cast<http_method>(m_parser.method));
        m_request.peer_address = m_peer;
        if (!split_target())
            return -1;
        m_limit = m_shared->router.body_limit(m_request, m_shared->options.body_limit);
        bool declared = m_parser.content_length != ULLONG_MAX;
        m_over_limit = declared && m_parser.content_length > m_limit;
        // The declared length is only a claim: grow towards it as bytes come.
        if (declared && !m_over_limit)
            m_request.body.reserve(std::min<std::size_t>(m_parser.content_length, 1024 * 1024));
        m_pause = Pause::headers;
        http_parser_pause(&m_parser, 1);
        return 0;
    }

    int on_body(char const* at, std::size_t n)
    {
        if (m_request.body.size() + n > m_limit) {
            m_over_limit = true;
            m_pause = Pause::body_over_limit;
            http_parser_pause(&m_parser, 1);
            return 0;
        }
        m_request.body.append(at, n);
        return 0;
    }

    int on_message_complete()
    {
        m_pause = Pause::message;
        http_parser_pause(&m_parser, 1);
        return 0;
    }

    // The path and query of the request target, in origin or absolute form.
    bool split_target()
    {
        if (m_url == "*") {
            m_request.path = m_url;
            return true;
        }
        http_parser_url u;
        http_parser_url_init(&u);
        if (http_parser_parse_url(m_url.data(), m_url.size(), 0, &u) != 0)
            return false;
        auto field = [&](int f) -> std::string {
            if (!(u.field_set & (1 << f)))
                return {};
            return m_url.substr(u.field_data[f].off, u.field_data[f].len);
        };
        m_request.path = field(UF_PATH);
        if (m_request.path.empty())
            m_request.path = "/";
        m_request.query = field(UF_QUERY);
        m_request.query_params = decode_query_pairs(m_request.query);
        return true;
    }

    bool expects_continue() const
    {
        auto expect = m_request.header("Expect");
        bool has_body = (m_parser.content_length != ULLONG_MAX && m_parser.content_length > 0)
            || (m_parser.flags & F_CHUNKED);
        return expect && names_equal(*expect, "100-continue") && has_body
            && (m_parser.http_major > 1 || (m_parser.http_major == 1 && m_parser.http_minor >= 1));
    }

    // The next step of a connection that is not waiting for its socket.
    void consume()
    {
        // An empty input would tell the parser that the client has gone.
        if (m_begin == m_end) {
            read_more();
            return;
        }
        auto n = http_parser_execute(&m_parser, &settings(), m_buffer.data() + m_begin, m_end - m_begin);
        m_begin += n;
        auto error = HTTP_PARSER_ERRNO(&m_parser);
        if (error != HPE_OK && error != HPE_PAUSED) {
            refuse(Response::empty(error == HPE_HEADER_OVERFLOW ? 431 : 400));
            return;
        }
        auto pause = std::exchange(m_pause, Pause::none);
        switch (pause) {
        case Pause::headers:
            if (m_over_limit) {
                refuse(m_shared->router.handle(std::move(m_request), BodyStatus::over_limit));
                return;
            }
            http_parser_pause(&m_parser, 0);
            if (expects_continue()) {
                send_continue();
                return;
            }
            consume();
            return;
        case Pause::body_over_limit:
            refuse(m_shared->router.handle(std::move(m_request), BodyStatus::over_limit));
            return;
        case Pause::message:
            answer();
            return;
        case Pause::none:
            break;
        }
        read_more();
    }

    void read_more()
    {
        if (m_closed)
            return;
        if (m_stopping && !m_in_message) {
            close();
            return;
        }
        m_begin = m_end = 0;
        // Headers must arrive whole within one idle time, however slowly
        // their bytes trickle in.
        auto deadline = Clock::now() + m_shared->options.idle_timeout;
        if (m_in_message && m_request.method.empty())
            deadline = std::min(deadline, m_header_deadline);
        arm(deadline);
        m_idle = !m_in_message;
        m_socket.async_read_some(asio::buffer(m_buffer), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
            self->m_idle = false;
            if (ec) {
                self->close();
                return;
            }
            self->m_end = n;
            self->consume();
        });
    }

    void send_continue()
    {
        static constexpr std::string_view line = "HTTP/1.1 100 Continue\r\n\r\n";
        arm(Clock::now() + m_shared->options.idle_timeout);
        asio::async_write(m_socket, asio::buffer(line.data(), line.size()),
                          [self = shared_from_this()](asio::error_code ec, std::size_t) {
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              self->consume();
                          });
    }

    void answer()
    {
        bool keep_alive = http_should_keep_alive(&m_parser) != 0 && !m_parser.upgrade;
        bool head = m_request.method == "HEAD";
        Response response;
        try {
            response = m_shared->router.handle(std::move(m_request), BodyStatus::received);
        } catch (...) {
            response = Response::empty(500);
        }
        m_in_message = false;
        bool close_after = !keep_alive || m_stopping || m_shared->stopping;
        write(std::move(response), head, close_after, [self = shared_from_this(), close_after] {
            if (close_after) {
                self->close();
                return;
            }
            http_parser_pause(&self->m_parser, 0);
            self->consume();
        });
    }

    // Answers and closes without reading the rest of the request.
    void refuse(Response response)
    {
        m_in_message = false;
        write(std::move(response), false, true, [self = shared_from_this()] { self->linger(); });
    }

    template<class Then>
    void write(Response response, bool head, bool close_after, Then then)
    {
        bool bodiless = head || is_bodiless_status(response.status);
        m_out_head = response_head(response, response.body.size(), close_after);
        m_out_body = bodiless ? std::string() : std::move(response.body);
        std::array<asio::const_buffer, 2> buffers { asio::buffer(m_out_head), asio::buffer(m_out_body) };
        arm(Clock::now() + m_shared->options.idle_timeout);
        asio::async_write(m_socket, buffers, [self = shared_from_this(), then = std::move(then)](asio::error_code ec, std::size_t) {
            self->m_out_head.clear();
            self->m_out_body.clear();
            if (ec) {
                self->close();
                return;
            }
            then();
        });
    }

    void linger()
    {
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        arm(Clock::now() + std::min<Clock::duration>(linger_time, m_shared->options.idle_timeout));
        drain();
    }

    void drain()
    {
        m_socket.async_read_some(asio::buffer(m_buffer), [self = shared_from_this()](asio::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->drain();
        });
    }

    // One timer per connection, re-aimed at each step; a wait that ends
    // before the latest deadline is a stale one.
    void arm(Clock::time_point deadline)
    {
        m_deadline = deadline;
        m_timer.expires_at(deadline);
        m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
            if (ec || self->m_closed || Clock::now() < self->m_deadline)
                return;
            self->close();
        });
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        asio::error_code ignored;
        m_timer.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::shared_ptr<Shared> m_shared;
    std::string m_peer;

    http_parser m_parser {};
    std::array<char, 16 * 1024> m_buffer {};
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    Pause m_pause = Pause::none;

    Request m_request;
    std::string m_url;
    bool m_field_done = true;
    std::size_t m_limit = 0;
    bool m_over_limit = false;

    std::string m_out_head;
    std::string m_out_body;

    Clock::time_point m_deadline;
    Clock::time_point m_header_deadline;
    // A request has begun and is not answered yet.
    bool m_in_message = false;
    // Waiting for the first byte of a request: a stop may close it at once.
    bool m_idle = false;
    bool m_stopping = false;
    bool m_closed = false;
};

} // namespace

struct RunningServer::State {
    // Connections and handlers run on `io`; the listener has a context and a
    // thread of its own, so closing it never waits behind busy handlers.
    asio::io_context io;
    asio::io_context accept_io;
    // Both contexts run until stop(), even while they have nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> io_work { io.get_executor() };
    asio::executor_work_guard<asio::io_context::executor_type> accept_work { accept_io.get_executor() };
    tcp::acceptor acceptor { accept_io };
    asio::steady_timer retry { accept_io };
    std::shared_ptr<Shared> shared;
    std::vector<std::thread> threads;
    std::thread accept_thread;
    std::uint16_t port = 0;
    std::once_flag listener_closed;
    std::once_flag stopped;

    ~State() { stop(); }

    void accept()
    {
        acceptor.async_accept(asio::make_strand(io), [this](asio::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors and the like: try again shortly rather
                // than spin on an error that repeats at once.
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](asio::error_code wait_ec) {
                    if (!wait_ec)
                        accept();
                });
                return;
            }
            std::make_shared<Connection>(std::move(socket), shared)->start();
            accept();
        });
    }

    void close_listener()
    {
        std::call_once(listener_closed, [this] {
            asio::error_code ignored;
            if (!accept_thread.joinable()) {
                acceptor.close(ignored);
                return;
            }
            shared->stopping = true;
            std::promise<void> closed;
            asio::post(accept_io, [this, &closed] {
                asio::error_code ignored;
                acceptor.close(ignored);
                retry.cancel();
                closed.set_value();
            });
            closed.get_future().wait();
        });
    }

    void stop()
    {
        std::call_once(stopped, [this] {
            close_listener();
            if (!accept_thread.joinable())
                return;

            // The references are dropped outside the lock: the last one ends
            // a connection, whose destructor takes the lock.
            std::vector<std::shared_ptr<Connection>> open;
            {
                std::lock_guard lock(shared->mutex);
                for (auto& [raw, weak] : shared->connections) {
                    if (auto c = weak.lock())
                        open.push_back(std::move(c));
                }
            }
            for (auto& c : open)
                c->stop();
            open.clear();
            std::unique_lock lock(shared->mutex);
            shared->all_closed.wait_for(lock, shared->options.stop_timeout,
                                        [&] { return shared->connections.empty(); });
            lock.unlock();

            io.stop();
            for (auto& t : threads)
                t.join();
            accept_io.stop();
            accept_thread.join();
        });
    }
};

RunningServer::RunningServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

RunningServer::RunningServer(RunningServer&&) noexcept = default;
RunningServer& RunningServer::operator=(RunningServer&&) noexcept = default;
RunningServer::~RunningServer() = default;

std::uint16_t RunningServer::port() const
{
    return m_state->port;
}

void RunningServer::close_listener()
{
    if (m_state)
        m_state->close_listener();
}

void RunningServer::stop()
{
    if (m_state)
        m_state->stop();
}

Result<RunningServer> start_server(Router router, ServerOptions const& options)
{
    auto state = std::make_unique<RunningServer::State>();
    state->shared = std::make_shared<Shared>();
    state->shared->router = std::move(router);
    state->shared->options = options;

    asio::error_code ec;
    auto address = asio::ip::make_address(options.address, ec);
    if (ec)
        return Error { ec.message() };
    tcp::endpoint endpoint(address, options.port);
    auto& acceptor = state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return Error { ec.message() };
#ifdef _WIN32
    // Windows lets a second socket take a port held with SO_REUSEADDR; this
    // one refuses, so a port in use fails the bind as it should.
    using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true), ec);
#else
    // Lets a restart bind while connections of the previous run linger.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    acceptor.bind(endpoint, ec);
    if (ec)
        return Error { ec.message() };
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Error { ec.message() };
    state->port = acceptor.local_endpoint().port();

    asio::post(state->accept_io, [s = state.get()] { s->accept(); });
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        state->threads.emplace_back([s = state.get()] {
            // An exception out of one step must not end the worker: the
            // other connections still need it.
            for (;;) {
                try {
                    s->io.run();
                    return;
                } catch (...) {
                }
            }
        });
    state->accept_thread = std::thread([s = state.get()] { s->accept_io.run(); });
    return RunningServer(std::move(state));
}

std::function<void()> shutdown_signal(RunningServer server)
{
    auto held = std::make_shared<RunningServer>(std::move(server));
    return [held] {
        held->close_listener();
        std::thread([held] { held->stop(); }).detach();
    };
}

} // namespace hv::http

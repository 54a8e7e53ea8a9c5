// The HTTP/1.1 server: Boost.Asio for sockets and threads, Boost.Beast's
// parser for the wire format. The only file of the program that sees either.
// What it sends as heads is written by http/head_writer.h, and how many
// connections it holds is counted against its caps by http/admission.h.
//
// It drives the parser itself rather than using a framework's server so that
// a body over its route's limit is answered 413 (or 415) as soon as the head
// or the bytes show it, instead of the connection being dropped or the whole
// body buffered first, and so that bodies can go to a file as they arrive.
//
// Each worker thread has a scheduler of its own and serves the connections
// handed to it from accept to close; it only moves bytes and parses. A
// handler runs on a work pool (only the quick ones on the worker), and its
// answer comes back to the worker through an inbox, so that no connection
// waits for another's handler. An answer that must wait (a throttled
// refusal) waits on a timer of the worker, holding no thread. Deadlines are
// plain time points that a sweep of each worker checks a few times a
// second, so a read or write only stores a time.
//
// Before the parser sees a head, and once it has its fields, the framing
// checks of http/framing.h refuse what two readers of the same bytes could
// take for different requests.
#include "http/server.h"

#include "base/temp_file.h"
#include "base/work_pool.h"
#include "http/admission.h"
#include "http/fair_share.h"
#include "http/framing.h"
#include "http/head_writer.h"
#include "records/record_reader.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/version.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

// A connection's reads go into a `ReadBuffer`, whose read tells the reactor
// when it has drained the socket. Asio's own read on a stream only says so
// at the end of the stream, so each read begun after an answer first tries
// the socket, which is empty then (the client is still reading the answer),
// and only then waits: two system calls per request where one does. A read
// that returns less than its buffer holds has taken all there was, so the
// next read waits for the reactor to report new bytes before it tries
// again. Nothing is missed: the wait is registered for good, and bytes that
// come after the read make the reactor report the socket once more, before
// or after the next read begins. This replaces the whole of Asio's read
// operation for this one buffer type, so it is written against the Asio of
// the Boost it was built with.
static_assert(BOOST_VERSION / 100 == 1074, "the connection's read operation is written against Boost 1.74's Asio");

namespace hv::http {

struct ReadBuffer {
    boost::asio::mutable_buffer buffer;
    boost::asio::mutable_buffer const* begin() const { return &buffer; }
    boost::asio::mutable_buffer const* end() const { return &buffer + 1; }
};

} // namespace hv::http

namespace boost::asio::detail {

template<>
class reactive_socket_recv_op_base<hv::http::ReadBuffer> : public reactor_op {
public:
    reactive_socket_recv_op_base(boost::system::error_code const& success_ec, socket_type socket,
                                 socket_ops::state_type state, hv::http::ReadBuffer const& buffers,
                                 socket_base::message_flags flags, func_type complete_func)
        : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func)
        , m_socket(socket)
        , m_state(state)
        , m_buffer(buffers.buffer)
        , m_flags(flags)
    {
    }

    static status do_perform(reactor_op* base)
    {
        auto* o = static_cast<reactive_socket_recv_op_base*>(base);
        if (!socket_ops::non_blocking_recv1(o->m_socket, o->m_buffer.data(), o->m_buffer.size(), o->m_flags,
                                            (o->m_state & socket_ops::stream_oriented) != 0, o->ec_,
                                            o->bytes_transferred_))
            return not_done;
        // An error or the end of the stream reads nothing, and is drained too.
        return o->bytes_transferred_ < o->m_buffer.size() ? done_and_exhausted : done;
    }

private:
    socket_type m_socket;
    socket_ops::state_type m_state;
    mutable_buffer m_buffer;
    socket_base::message_flags m_flags;
};

} // namespace boost::asio::detail

namespace hv::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// After a refusal that leaves the body unread, the client is given this long
// to stop sending before the socket closes; closing on unread bytes would
// reset the connection and could destroy the answer before it is read.
constexpr auto linger_time = std::chrono::seconds(5);
// The largest request head; a longer one is answered 431.
constexpr std::uint32_t header_limit = 80 * 1024;
// The bytes read from the socket at once.
constexpr std::size_t read_size = 16 * 1024;
constexpr Clock::time_point never = Clock::time_point::max();

// The path and query of a request target in origin form ("/a?b") or
// absolute form ("http://host/a?b"); false for anything else.
bool split_target(std::string_view target, Request& request)
{
    if (target == "*") {
        request.path = "*";
        return true;
    }
    if (target.empty())
        return false;
    if (target.front() != '/') {
        auto scheme_end = target.find("://");
        if (scheme_end == std::string_view::npos || scheme_end == 0)
            return false;
        auto rest = target.substr(scheme_end + 3);
        auto path_start = rest.find_first_of("/?");
        if (rest.empty() || path_start == 0)
            return false;
        target = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
    }
    target = target.substr(0, target.find('#'));
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (request.path.empty())
        request.path = "/";
    if (question != std::string_view::npos) {
        request.query = std::string(target.substr(question + 1));
        request.query_params = decode_query_pairs(request.query);
    }
    return true;
}

// What the server, its workers and its connections share; any may outlive
// the others.
struct Shared {
    Router router;
    ServerOptions options;
    // Where handlers run: the ordinary ones, and those marked long work.
    std::unique_ptr<WorkPool> work;
    std::unique_ptr<WorkPool> long_work;
    // The places of `long_work`, one per thread, shared by client address.
    std::optional<FairShare> long_turns;
    // Read without a lock by connections deciding whether to keep alive.
    std::atomic<bool> stopping = false;
    std::shared_ptr<Admissions> admissions;
};

// Where an answer that was not ready when its handler returned (a deferred
// answer, finished on a thread of another pool) is handed back to the
// worker of its connection. The pointer is cleared when the worker goes, so
// a late answer is dropped instead of reaching a scheduler that is gone.
struct Inbox {
    std::mutex mutex;
    asio::io_context* io = nullptr;

    template<class F>
    void post(F work)
    {
        std::lock_guard lock(mutex);
        if (io)
            asio::post(*io, std::move(work));
    }
};

} // namespace

// One thread with a scheduler of its own and the connections it serves.
struct Worker {
    Worker() { inbox->io = &io; }
    ~Worker()
    {
        std::lock_guard lock(inbox->mutex);
        inbox->io = nullptr;
    }

    // Touched on this worker's thread only; declared before `io` so that the
    // connections ended as `io` is destroyed still find it.
    std::vector<Connection*> connections;
    // The accepting thread picks the worker with the fewest.
    std::atomic<std::size_t> load = 0;
    asio::io_context io { 1 };
    asio::executor_work_guard<asio::io_context::executor_type> work { io.get_executor() };
    asio::steady_timer sweep_timer { io };
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::thread thread;
};

namespace {

// Beast's parser, telling the connection what it finds.
class RequestParser final : public beast::http::basic_parser<true> {
public:
    explicit RequestParser(Connection& owner)
        : m_owner(owner)
    {
        // Our own limits apply: the route's, decided once the head is in.
        // (Not boost::none: this Beast compares a length with an empty limit
        // as greater and refuses every body.)
        body_limit(std::numeric_limits<std::uint64_t>::max());
        header_limit(hv::http::header_limit);
        eager(false);
    }

private:
    void on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target, int version,
                         error_code& ec) override;
    void on_response_impl(int, beast::string_view, int, error_code&) override { }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override { }
    std::size_t on_body_impl(beast::string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override { }
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override
    {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(error_code&) override { }

    Connection& m_owner;
};

// A temporary file receiving a body; removed when dropped. It is held for
// its life (base/temp_file.h), so a program starting beside this one keeps
// it, while one left by a server that was killed is removed at the next
// start.
class BodyFile {
public:
    BodyFile() = default;
    BodyFile(BodyFile const&) = delete;
    BodyFile& operator=(BodyFile const&) = delete;
    ~BodyFile() { reset(); }

    bool open(std::filesystem::path const& dir)
    {
        reset();
        auto file = TempFile::create("halvorn-body-", dir.string());
        if (!file.ok())
            return false;
        m_fd = ::open(file->path().c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_file.emplace(std::move(file).value());
        m_path = m_file->path();
        return true;
    }

    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Closes the file for the handler to read; false when it did not all
    // reach the disk.
    bool finish()
    {
        int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) == 0;
    }

    bool is_open() const { return m_fd >= 0; }
    std::filesystem::path const& path() const { return m_path; }

    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        // Every request has one: only one that was used has a path to clear.
        if (m_file) {
            m_file.reset();
            m_path.clear();
        }
    }

private:
    int m_fd = -1;
    std::optional<TempFile> m_file;
    std::filesystem::path m_path;
};

// How an answer goes out: decided when the request is in, used when the
// answer is ready, which may be on a later turn of the worker.
struct AnswerMode {
    bool keep_alive = true;
    bool head = false;
    bool http10 = false;
};

} // namespace

// One client connection, served on its worker's thread only. Handlers run on
// the server's work pools (a few quick ones here): while one does, the
// connection reads nothing and holds itself alive, and the worker goes on
// with its other connections until the answer comes back through the inbox.
class Connection : public std::enable_shared_from_this<Connection> {
    // Where the connection is in its life. Each request takes it down the
    // list (past `reading_head` when its head comes whole at once, past
    // `checking_head` when its route checks heads on the worker, through
    // `continuing` when its client waits for leave to send the body, from
    // `answering` to `lingering` when refused); an answer it is kept alive
    // after takes it back to `idle`. Any phase may end in `closed`, which
    // none leaves. `enter` makes every move, and `may_move` lists them.
    enum class Phase {
        // Accepted, nothing read yet. It is listed among the unfinished
        // connections from its accept, but counts against its address only
        // once it has sent something that is not a whole head.
        fresh,
        // Kept alive after an answer, waiting for the next request.
        idle,
        // Some of a request has come but not its whole head: counted as
        // unfinished against its address.
        reading_head,
        // The head is whole and passed its check as bytes; the parser reads
        // its fields.
        parsing_head,
        // The route's own check of the head runs on the work pool; nothing
        // is read meanwhile.
        checking_head,
        // The route chose the body's limit and where it goes; it is read.
        reading_body,
        // "100 Continue" is being sent; the body is read once it is out.
        continuing,
        // The request is in, or refused: its answer is being made, awaited,
        // or held back until it is due.
        answering,
        writing,
        // After a refusal that leaves the body unread: sending is shut, and
        // what the client still sends is read and dropped.
        lingering,
        closed,
    };

    static constexpr bool may_move(Phase from, Phase to)
    {
        switch (to) {
        case Phase::fresh:
            return false;
        case Phase::idle:
            return from == Phase::writing;
        case Phase::reading_head:
            return from == Phase::fresh || from == Phase::idle;
        case Phase::parsing_head:
            return from == Phase::fresh || from == Phase::idle || from == Phase::reading_head;
        case Phase::checking_head:
            return from == Phase::parsing_head;
        case Phase::reading_body:
            return from == Phase::parsing_head || from == Phase::checking_head || from == Phase::continuing;
        case Phase::continuing:
            return from == Phase::reading_body;
        // A request may be refused at any point of its reading; an answer
        // that was awaited is still being answered.
        case Phase::answering:
            return from >= Phase::reading_head && from <= Phase::answering && from != Phase::continuing;
        case Phase::writing:
            return from == Phase::answering;
        case Phase::lingering:
            return from == Phase::writing;
        case Phase::closed:
            return true;
        }
        return false;
    }

    // Why our own callbacks stopped the parser in a body, when they did.
    enum class BodyStop {
        none,
        over_limit,
        // The body file could not take it.
        not_stored,
    };

    // What one request sets as it is read, made anew for each.
    struct Message {
        explicit Message(Connection& owner)
            : parser(owner)
        {
        }

        RequestParser parser;
        Request request;
        Router::Match match;
        // 10 for HTTP/1.0, 11 for HTTP/1.1.
        int version = 11;
        // The bytes of the head searched for its end so far.
        std::size_t head_scanned = 0;
        std::optional<int> framing_refusal;
        std::uint64_t limit = 0;
        std::uint64_t received = 0;
        BodyStop body_stop = BodyStop::none;
        BodyFile body_file;
        // When its first bytes were taken up, and when it must be in whole.
        Clock::time_point start;
        Clock::time_point deadline = never;
        // No answer to it goes before this (a delay its head earned).
        Clock::time_point not_before {};
        // Its head check let its handler run on the long-work pool.
        bool long_work = false;
    };

public:
    Connection(tcp::socket socket, Worker& worker, std::shared_ptr<Shared> shared,
               std::shared_ptr<Admission> admission, std::string peer)
        : m_socket(std::move(socket))
        , m_worker(worker)
        , m_shared(std::move(shared))
        , m_admission(std::move(admission))
        , m_peer(std::move(peer))
        , m_timer(worker.io)
    {
        m_buffer.resize(read_size);
        m_message.emplace(*this);
    }

    ~Connection()
    {
        auto& list = m_worker.connections;
        list[m_slot] = list.back();
        list[m_slot]->m_slot = m_slot;
        list.pop_back();
        m_worker.load.fetch_sub(1, std::memory_order_relaxed);
        // Its place is given back when the admission ends.
        m_admission->connection = nullptr;
    }

    void start()
    {
        m_slot = m_worker.connections.size();
        m_worker.connections.push_back(this);
        m_admission->connection = this;
        m_step_deadline = Clock::now() + m_shared->options.idle_timeout;
        if (m_shared->admissions->evicted(*m_admission)) {
            close();
            return;
        }
        // Accepted as the server stops: served only when its client has sent
        // a request already, as any connection open at the stop is.
        if (m_shared->stopping)
            m_stopping = true;
        read_more();
    }

    // Closed to make room for another.
    void evict() { close(); }

    // The server stops: an idle connection closes now, a busy one after it
    // has answered the request in progress. A request whose bytes have come
    // but are not read yet (the connection's thread was busy) is in
    // progress too.
    void stop()
    {
        m_stopping = true;
        if (awaiting_request() && !request_waiting())
            close();
    }

    // The server stops for good: a connection still waiting for a deferred
    // answer lets go of itself, so that it ends with the worker.
    std::shared_ptr<Connection> release_waiting() { return std::move(m_waiting); }

    // Called by the worker's sweep.
    void check_deadline(Clock::time_point now)
    {
        if (now >= m_step_deadline || now >= m_message->deadline)
            close();
    }

    // The parser's callbacks.
    void on_request_line(beast::string_view method, beast::string_view target, int version, error_code& ec)
    {
        auto& request = m_message->request;
        m_message->version = version;
        request.method.assign(method.data(), method.size());
        if (!split_target({ target.data(), target.size() }, request))
            ec = beast::http::error::bad_target;
        // The asterisk form asks about the server itself, and only OPTIONS may.
        if (request.path == "*" && request.method != "OPTIONS")
            ec = beast::http::error::bad_target;
    }

    void on_field(beast::string_view name, beast::string_view value)
    {
        // Fields after a chunked body are not ours to act on: none of them
        // may pose as part of the head that the route was chosen by.
        if (m_phase != Phase::parsing_head)
            return;
        m_message->request.headers.push_back(
            { std::string(name.data(), name.size()), std::string(value.data(), value.size()) });
    }

    void on_header(error_code& ec)
    {
        auto& message = *m_message;
        message.framing_refusal = check_fields(message.version, message.request.headers);
        if (message.framing_refusal)
            ec = beast::http::error::bad_value;
    }

    std::size_t on_body(beast::string_view piece, error_code& ec)
    {
        auto& message = *m_message;
        if (message.received + piece.size() > message.limit) {
            message.body_stop = BodyStop::over_limit;
            ec = beast::http::error::body_limit;
            return 0;
        }
        message.received += piece.size();
        if (message.body_file.is_open()) {
            if (!message.body_file.write({ piece.data(), piece.size() })) {
                message.body_stop = BodyStop::not_stored;
                ec = beast::http::error::body_limit;
                return 0;
            }
        } else {
            message.request.body.append(piece.data(), piece.size());
        }
        return piece.size();
    }

private:
    // Every change of phase comes through here; a move the list does not
    // allow is a fault of this file.
    void enter(Phase next)
    {
        assert(may_move(m_phase, next));
        m_phase = next;
    }

    void touch()
    {
        m_step_deadline = Clock::now() + m_shared->options.idle_timeout;
    }

    // The next step of a connection that is not waiting for its socket.
    // Each step it takes either leaves the connection in the phase that
    // reads on, or has handed it to another (a read, a check on the pool, an
    // answer, a close), and then this one stops.
    void consume()
    {
        for (;;) {
            if (m_begin == m_end) {
                if (m_phase == Phase::idle)
                    spare();
                read_more();
                return;
            }
            if (awaiting_request()) {
                // Headers must arrive whole within one idle time, however
                // slowly their bytes trickle in. Whether these bytes hold a
                // whole head, and so the phase they begin, is for the check
                // just below to say.
                m_message->start = Clock::now();
                m_message->deadline = m_message->start + m_shared->options.idle_timeout;
            }
            if (head_unchecked()) {
                check_head();
                if (m_phase != Phase::parsing_head)
                    return;
            }
            auto& parser = m_message->parser;
            error_code ec;
            auto n = parser.put(asio::buffer(m_buffer.data() + m_begin, m_end - m_begin), ec);
            m_begin += n;
            if (ec == beast::http::error::need_more) {
                read_more();
                return;
            }
            if (ec) {
                refuse_unreadable(ec);
                return;
            }
            if (m_phase == Phase::parsing_head && parser.is_header_done()) {
                on_head();
                if (m_phase != Phase::reading_body)
                    return;
            }
            if (parser.is_done()) {
                answer();
                return;
            }
        }
    }

    // The parser stopped at an error, its own or one our callbacks set.
    void refuse_unreadable(error_code ec)
    {
        auto& message = *m_message;
        if (message.body_stop == BodyStop::over_limit)
            refuse(m_shared->router.handle(std::move(message.request), BodyStatus::over_limit, std::move(message.match)));
        else if (message.body_stop == BodyStop::not_stored)
            refuse(Response::empty(500));
        else if (message.framing_refusal)
            refuse(Response::empty(*message.framing_refusal));
        else
            refuse(Response::empty(ec == beast::http::error::header_limit ? 431 : 400));
    }

    // The head is found whole and checked as bytes before the parser sees
    // any of it: then the connection is parsing it; otherwise it reads on,
    // or has been refused or closed.
    void check_head()
    {
        auto& message = *m_message;
        if (message.head_scanned == 0) {
            m_begin += leading_empty_lines({ m_buffer.data() + m_begin, m_end - m_begin });
            bool lone_cr = m_end - m_begin == 1 && m_buffer[m_begin] == '\r';
            if (m_begin == m_end || lone_cr) {
                no_whole_head();
                read_more();
                return;
            }
        }
        std::string_view rest(m_buffer.data() + m_begin, m_end - m_begin);
        auto length = head_length(rest, message.head_scanned);
        if (!length) {
            message.head_scanned = rest.size();
            no_whole_head();
            read_more();
            return;
        }
        if (!head_arrived()) {
            close();
            return;
        }
        if (auto refused = check_head_bytes({ m_buffer.data() + m_begin, *length }))
            refuse(Response::empty(*refused));
    }

    // The parser has the head: the route decides the body's limit, where
    // the body goes, and maybe the answer. A route's own check runs on the
    // work pool, as its handler will. When the connection is left reading
    // the body, it may read on at once.
    void on_head()
    {
        auto& message = *m_message;
        message.request.peer_address = m_peer;
        message.match = m_shared->router.select(message.request);
        auto const* options = Router::options(message.match);
        if (!options || !options->check_head) {
            after_head(m_shared->router.check_head(message.request, message.match, m_shared->options.body_limit));
            return;
        }
        // The check sees a copy of the head; the connection reads nothing
        // until it is back.
        Request head = message.request;
        head.body.clear();
        HeadCheck failed;
        failed.answer = Response::empty(500);
        enter(Phase::checking_head);
        run_on(*m_shared->work, [shared = m_shared, head = std::move(head), match = message.match]() {
            return shared->router.check_head(head, match, shared->options.body_limit);
        }, std::move(failed), [](Connection& self, std::optional<HeadCheck> decided) {
            self.head_checked(std::move(decided));
        });
    }

    // The route's check of the head is back from the work pool.
    void head_checked(std::optional<HeadCheck> decided)
    {
        if (!decided) {
            refuse(Response::empty(503));
            return;
        }
        after_head(std::move(*decided));
        if (m_phase != Phase::reading_body)
            return;
        // A request without a body is complete already.
        if (m_message->parser.is_done())
            answer();
        else
            consume();
    }

    void after_head(HeadCheck decided)
    {
        auto& message = *m_message;
        message.long_work = decided.long_work;
        if (decided.delay.count() > 0)
            message.not_before = Clock::now() + decided.delay;
        if (decided.answer) {
            // Nothing of the body has been read: with none to come, the
            // connection can carry on as after any answer.
            if (has_body())
                refuse(std::move(*decided.answer));
            else
                send_answer(std::move(*decided.answer), answer_mode());
            return;
        }
        enter(Phase::reading_body);
        message.limit = decided.body_limit;
        auto declared = message.parser.content_length();
        if (declared && *declared > message.limit) {
            refuse(m_shared->router.handle(std::move(message.request), BodyStatus::over_limit, std::move(message.match)));
            return;
        }
        // The body may take its size at the least rate on top of the head's
        // time; the declared length is only a claim, so never more than the
        // limit allows.
        auto size = std::min<std::uint64_t>(declared.value_or(message.limit), message.limit);
        auto rate = std::max<std::size_t>(m_shared->options.min_body_rate, 1);
        auto allowance = std::chrono::milliseconds(size * 1000 / rate);
        message.deadline = message.start + m_shared->options.idle_timeout + allowance;

        auto const* options = Router::options(message.match);
        if (options && options->body_to_file) {
            if (!message.body_file.open(m_shared->options.temp_dir)) {
                refuse(Response::empty(500));
                return;
            }
        } else if (declared) {
            message.request.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, 1024 * 1024)));
        }
        message.parser.eager(true);
        if (expects_continue())
            send_continue();
    }

    // What has come holds no whole head: the connection counts as
    // unfinished against its address until its head is in. (One that has
    // sent nothing yet is unfinished too, but counts only where the server
    // is full: a client's first bytes may simply not have come yet.)
    void no_whole_head()
    {
        if (m_phase == Phase::reading_head)
            return;
        enter(Phase::reading_head);
        m_spare = false;
        m_shared->admissions->found_unfinished(*m_admission);
    }

    // The whole head is in: unfinished or spare no longer. False when the
    // connection was closed to make room meanwhile and must not go on.
    bool head_arrived()
    {
        // A kept connection whose head came whole with its first bytes was
        // never listed as unfinished, and needs no lock.
        bool unfinished = m_phase == Phase::fresh || m_phase == Phase::reading_head;
        enter(Phase::parsing_head);
        return unfinished ? m_shared->admissions->head_arrived(*m_admission) : in_use_again();
    }

    // Kept open for a request, or holding an answer back: while the server
    // is full, it may be closed to make room for another.
    void spare()
    {
        if (m_spare)
            return;
        m_spare = true;
        m_shared->admissions->became_spare(*m_admission);
    }

    // Spare no longer; false when it was closed to make room meanwhile.
    bool in_use_again()
    {
        if (!m_spare)
            return true;
        m_spare = false;
        return m_shared->admissions->in_use_again(*m_admission);
    }

    // No request has begun: a stop may close the connection at once.
    bool awaiting_request() const { return m_phase == Phase::fresh || m_phase == Phase::idle; }

    // Bytes of the client's next request have come, read or not.
    bool request_waiting()
    {
        error_code ec;
        return m_begin != m_end || (m_socket.available(ec) > 0 && !ec);
    }

    bool head_unchecked() const { return awaiting_request() || m_phase == Phase::reading_head; }

    // An operation of the connection ended: false, with the connection
    // closed, when it failed or the connection was closed meanwhile (one
    // that completed just before the close still reports success).
    bool carry_on(error_code ec)
    {
        if (!ec && m_phase != Phase::closed)
            return true;
        close();
        return false;
    }

    bool has_body() const
    {
        auto declared = m_message->parser.content_length();
        return (declared && *declared > 0) || m_message->parser.chunked();
    }

    bool expects_continue() const
    {
        auto expect = m_message->request.header("Expect");
        return expect && names_equal(*expect, "100-continue") && has_body() && m_message->version >= 11;
    }

    void read_more()
    {
        if (m_phase == Phase::closed)
            return;
        if (m_stopping && awaiting_request() && !request_waiting()) {
            close();
            return;
        }
        if (m_begin == m_end) {
            m_begin = m_end = 0;
        } else if (m_end == m_buffer.size()) {
            // An unfinished head (or chunk line) fills the buffer: make room,
            // and grow it up to the largest head allowed.
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
            if (m_end == m_buffer.size())
                m_buffer.resize(std::min<std::size_t>(m_buffer.size() * 2, header_limit + read_size));
            if (m_end == m_buffer.size()) {
                refuse(Response::empty(431));
                return;
            }
        }
        m_socket.async_read_some(ReadBuffer { asio::buffer(m_buffer.data() + m_end, m_buffer.size() - m_end) },
                                 [self = shared_from_this()](error_code ec, std::size_t n) {
                                     if (!self->carry_on(ec))
                                         return;
                                     self->touch();
                                     self->m_end += n;
                                     self->consume();
                                 });
    }

    void send_continue()
    {
        enter(Phase::continuing);
        asio::async_write(m_socket, asio::buffer(continue_answer.data(), continue_answer.size()),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (!self->carry_on(ec))
                                  return;
                              self->touch();
                              self->continued();
                          });
    }

    // The client has its leave, and its body is read.
    void continued()
    {
        enter(Phase::reading_body);
        consume();
    }

    AnswerMode answer_mode() const
    {
        auto const& parser = m_message->parser;
        return { parser.keep_alive() && !parser.upgrade(), m_message->request.method == "HEAD", m_message->version < 11 };
    }

    void answer()
    {
        enter(Phase::answering);
        auto& message = *m_message;
        auto mode = answer_mode();
        if (message.body_file.is_open()) {
            if (!message.body_file.finish()) {
                refuse(Response::empty(500));
                return;
            }
            message.request.body_file = message.body_file.path();
        }
        auto const* options = Router::options(message.match);
        // No route (404, 405, a preflight) and the quick ones answer here.
        if (!options || options->quick) {
            Response response;
            try {
                response = m_shared->router.handle(std::move(message.request), BodyStatus::received, std::move(message.match));
            } catch (...) {
                response = Response::empty(500);
            }
            deliver(std::move(response), mode);
            return;
        }
        bool long_work = options->long_work && message.long_work;
        auto& pool = long_work ? *m_shared->long_work : *m_shared->work;
        run_on(pool, [shared = m_shared, request = std::move(message.request), match = std::move(message.match)]() mutable {
            return shared->router.handle(std::move(request), BodyStatus::received, std::move(match));
        }, Response::empty(500), [mode](Connection& self, std::optional<Response> done) {
            self.deliver(done ? std::move(*done) : Response::empty(503), mode);
        }, long_work ? &*m_shared->long_turns : nullptr);
    }

    // Runs `job` on `pool` and hands its result to `then` back on this
    // worker's thread: `failed` when the job throws, none when the pool's
    // queue is full. With `turns`, the job waits for a place of its
    // address's there first (none: its address's queue is full). Meanwhile
    // the connection holds itself alive (it has no operation pending), and
    // the server's own work does not count against the client's idle time.
    template<class Job, class Result, class Then>
    void run_on(WorkPool& pool, Job job, Result failed, Then then, FairShare const* turns = nullptr)
    {
        m_message->deadline = never;
        m_step_deadline = never;
        m_waiting = shared_from_this();
        auto back = [weak = weak_from_this(), inbox = m_worker.inbox, then](std::optional<Result> result) {
            inbox->post([weak, then, result = std::move(result)]() mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                auto held = std::move(self->m_waiting);
                // A closed connection takes no further step: the result
                // has nowhere to go.
                if (self->m_phase == Phase::closed)
                    return;
                self->touch();
                then(*self, std::move(result));
            });
        };
        auto task = [job = std::move(job), failed = std::move(failed), back]() mutable {
            std::optional<Result> result;
            try {
                result = job();
            } catch (...) {
                result = std::move(failed);
            }
            back(std::move(result));
        };
        bool queued = false;
        if (!turns) {
            queued = pool.try_submit(std::move(task));
        } else {
            // The place goes with the job and is given back when it is done.
            auto run = std::make_shared<decltype(task)>(std::move(task));
            queued = turns->take({ m_peer, {} }, [pool = &pool, run, back](FairShare::Place place) {
                auto held = std::make_shared<FairShare::Place>(std::move(place));
                if (!pool->try_submit([run, held] {
                        (*run)();
                        held->give_back();
                    }))
                    back(std::nullopt);
            }) != FairShare::Taken::refused;
        }
        if (!queued) {
            m_waiting.reset();
            touch();
            then(*this, std::nullopt);
        }
    }

    // An answer from a handler: sent, or, when it is not ready, awaited.
    void deliver(Response response, AnswerMode mode)
    {
        if (response.on_pool) {
            run_on(*m_shared->work, std::move(response.on_pool), Response::empty(500),
                   [mode](Connection& self, std::optional<Response> done) {
                       self.deliver(done ? std::move(*done) : Response::empty(503), mode);
                   });
            return;
        }
        if (response.pending) {
            wait_for(std::move(response.pending), mode);
            return;
        }
        send_answer(std::move(response), mode);
    }

    // A deferred answer: the worker goes on with its other connections, and
    // this one holds itself alive (it has no operation pending) until the
    // answer comes back through the inbox, on this worker's thread.
    void wait_for(std::function<void(Reply)> start, AnswerMode mode)
    {
        m_message->deadline = never;
        touch();
        m_waiting = shared_from_this();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Reply reply = [weak = weak_from_this(), inbox = m_worker.inbox, answered, mode](Response done) {
            if (answered->exchange(true))
                return;
            inbox->post([weak, done = std::move(done), mode]() mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                auto held = std::move(self->m_waiting);
                // Closed meanwhile, by its idle time: the answer has
                // nowhere to go.
                if (self->m_phase == Phase::closed)
                    return;
                self->deliver(std::move(done), mode);
            });
        };
        try {
            start(reply);
        } catch (...) {
            reply(Response::empty(500));
        }
    }

    // The time before which the answer must not go: the head's delay, or
    // the answer's own from now, whichever ends later.
    Clock::time_point due(Response const& response) const
    {
        auto own = response.delay.count() > 0 ? Clock::now() + response.delay : Clock::time_point {};
        return std::max(m_message->not_before, own);
    }

    // `then(*this)` now, or on a timer at `when`, holding no thread meanwhile.
    template<class Then>
    void at(Clock::time_point when, Then then)
    {
        if (when <= Clock::now()) {
            then(*this);
            return;
        }
        m_message->deadline = never;
        m_step_deadline = when + m_shared->options.idle_timeout;
        spare();
        m_timer.expires_at(when);
        m_timer.async_wait([self = shared_from_this(), then = std::move(then)](error_code ec) mutable {
            if (!self->carry_on(ec))
                return;
            if (!self->in_use_again()) {
                self->close();
                return;
            }
            then(*self);
        });
    }

    void send_answer(Response response, AnswerMode mode)
    {
        enter(Phase::answering);
        m_message->body_file.reset();
        // The router's answers have them; the server's own refusals and a
        // route's answer from its head get them here.
        add_shared_headers(response);
        auto when = due(response);
        at(when, [response = std::move(response), mode](Connection& self) mutable {
            self.m_message->deadline = never;
            bool close_after = !mode.keep_alive || self.m_stopping || self.m_shared->stopping;
            self.write(std::move(response), mode.head, mode.http10, close_after, &Connection::answered);
        });
    }

    // Answers and closes without reading the rest of the request.
    void refuse(Response response)
    {
        enter(Phase::answering);
        m_message->deadline = never;
        m_message->body_file.reset();
        // A refusal never streams: its body is the router's own text.
        response.stream.reset();
        response.pending = nullptr;
        response.on_pool = nullptr;
        add_shared_headers(response);
        auto when = due(response);
        at(when, [response = std::move(response)](Connection& self) mutable {
            self.write(std::move(response), false, false, true, &Connection::linger);
        });
    }

    // What follows a written answer: the next request, or the close.
    void answered()
    {
        if (m_out.close) {
            close();
            return;
        }
        enter(Phase::idle);
        m_message.emplace(*this);
        consume();
    }

    using Then = void (Connection::*)();

    // Sends the head with the whole body, then a stream's pieces, and goes
    // on with `then`.
    void write(Response response, bool head, bool http10, bool close_after, Then then)
    {
        enter(Phase::writing);
        // A handler may have run for longer than the idle time.
        touch();
        begin_answer(m_out, std::move(response), head, http10, close_after);
        std::array<asio::const_buffer, 2> buffers { asio::buffer(m_out.head), asio::buffer(m_out.body) };
        asio::async_write(m_socket, buffers, [self = shared_from_this(), then](error_code ec, std::size_t) {
            self->m_out.body.clear();
            self->sent(ec, then);
        });
    }

    // The next piece of a streamed reply, until its end.
    void pump(Then then)
    {
        auto piece = next_piece(m_out);
        if (!piece) {
            close();
            return;
        }
        if (piece->empty()) {
            (this->*then)();
            return;
        }
        touch();
        asio::async_write(m_socket, asio::buffer(piece->data(), piece->size()),
                          [self = shared_from_this(), then](error_code ec, std::size_t) { self->sent(ec, then); });
    }

    void sent(error_code ec, Then then)
    {
        if (!carry_on(ec)) {
            m_out.stream.reset();
            return;
        }
        touch();
        pump(then);
    }

    void linger()
    {
        error_code ignored;
        enter(Phase::lingering);
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_step_deadline = Clock::now() + std::min<Clock::duration>(linger_time, m_shared->options.idle_timeout);
        drain();
    }

    void drain()
    {
        m_socket.async_read_some(ReadBuffer { asio::buffer(m_buffer) }, [self = shared_from_this()](error_code ec, std::size_t) {
            if (self->carry_on(ec))
                self->drain();
        });
    }

    void close()
    {
        if (m_phase == Phase::closed)
            return;
        enter(Phase::closed);
        m_timer.cancel();
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
    Worker& m_worker;
    std::size_t m_slot = 0;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Admission> m_admission;
    std::string m_peer;
    Phase m_phase = Phase::fresh;
    // A stop was asked. Apart from the phase: it closes the connection when
    // it next awaits a request, and until then only asks the answer in
    // progress to close it.
    bool m_stopping = false;
    // Spare now: Admissions::became_spare was told, and in_use_again not yet.
    bool m_spare = false;

    // The bytes read and not yet parsed: they may run into the next request.
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;

    std::optional<Message> m_message;
    OutgoingAnswer m_out;

    // The connection closes when no byte has moved for an idle time, or
    // when its request is not in whole by the message's deadline.
    Clock::time_point m_step_deadline = never;
    // Set while a deferred answer is awaited.
    std::shared_ptr<Connection> m_waiting;
    // Holds back an answer that must wait.
    asio::steady_timer m_timer;
};

void tell_evicted(Worker& worker, std::shared_ptr<Admission> held)
{
    asio::post(worker.io, [held = std::move(held)] {
        if (held->connection)
            held->connection->evict();
    });
}

namespace {

void RequestParser::on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target,
                                    int version, error_code& ec)
{
    m_owner.on_request_line(method, target, version, ec);
}

void RequestParser::on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&)
{
    m_owner.on_field(name, value);
}

void RequestParser::on_header_impl(error_code& ec)
{
    m_owner.on_header(ec);
}

std::size_t RequestParser::on_body_impl(beast::string_view body, error_code& ec)
{
    return m_owner.on_body(body, ec);
}

// How often each worker looks for connections past their deadlines: often
// enough that a deadline is kept to within a quarter of the idle time.
Clock::duration sweep_interval(ServerOptions const& options)
{
    return std::clamp<Clock::duration>(options.idle_timeout / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
}

void sweep(Worker& worker, Clock::duration interval)
{
    worker.sweep_timer.expires_after(interval);
    worker.sweep_timer.async_wait([&worker, interval](error_code ec) {
        if (ec)
            return;
        auto now = Clock::now();
        // Closing only cancels the socket's operations; no connection ends
        // (and leaves the list) while the list is walked.
        for (auto* c : worker.connections)
            c->check_deadline(now);
        sweep(worker, interval);
    });
}

} // namespace

struct RunningServer::State {
    std::shared_ptr<Shared> shared;
    // Declared before the listener: an accept still queued when it is
    // destroyed holds a socket of a worker's scheduler.
    std::vector<std::unique_ptr<Worker>> workers;
    // The listener has a scheduler and a thread of its own, so closing it
    // never waits behind busy handlers.
    asio::io_context accept_io { 1 };
    asio::executor_work_guard<asio::io_context::executor_type> accept_work { accept_io.get_executor() };
    tcp::acceptor acceptor { accept_io };
    asio::steady_timer retry { accept_io };
    std::size_t next_worker = 0;
    std::thread accept_thread;
    std::uint16_t port = 0;
    // Held open so that, when the process runs out of descriptors, one can be
    // given up to take a waiting connection off the queue and turn it away
    // rather than leave it waiting unanswered.
    int reserve_fd = -1;
    std::once_flag listener_closed;
    std::once_flag stopped;

    ~State()
    {
        stop();
        if (reserve_fd >= 0)
            ::close(reserve_fd);
    }

    Worker& pick_worker()
    {
        // The least loaded, looking from the one after the last chosen.
        std::size_t best = next_worker % workers.size();
        for (std::size_t i = 1; i < workers.size(); ++i) {
            auto candidate = (next_worker + i) % workers.size();
            if (workers[candidate]->load.load(std::memory_order_relaxed)
                < workers[best]->load.load(std::memory_order_relaxed))
                best = candidate;
        }
        next_worker = best + 1;
        return *workers[best];
    }

    void accept()
    {
        Worker& worker = pick_worker();
        acceptor.async_accept(worker.io, [this, &worker](error_code ec, tcp::socket socket) {
            if (!acceptor.is_open())
                return;
            if (ec) {
                accept_failed(ec);
                return;
            }
            admit(worker, std::move(socket));
            accept();
        });
    }

    // A connection waits in the listen queue. Linux refuses an accept for
    // want of a descriptor before it looks at the queue, so the error alone
    // does not say that one is there.
    bool connection_waiting()
    {
        pollfd p { acceptor.native_handle(), POLLIN, 0 };
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

    void accept_failed(error_code ec)
    {
        bool out_of_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
        // A reserve lost to another thread while it was given up comes back
        // once descriptors are free again.
        if (reserve_fd < 0)
            reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The reserve is given up only for a connection to turn away: given up
        // with none waiting, another thread could take its place for good.
        if (out_of_descriptors && reserve_fd >= 0 && connection_waiting()) {
            ::close(std::exchange(reserve_fd, -1));
            int fd = ::accept(acceptor.native_handle(), nullptr, nullptr);
            if (fd >= 0) {
                [[maybe_unused]] auto sent = ::send(fd, busy_answer.data(), busy_answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                ::close(fd);
            }
            reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                accept();
                return;
            }
        }
        // Try again shortly rather than spin on an error that repeats at once.
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](error_code wait_ec) {
            if (!wait_ec)
                accept();
        });
    }

    void admit(Worker& worker, tcp::socket socket)
    {
        error_code ec;
        auto endpoint = socket.remote_endpoint(ec);
        if (ec)
            return;
        // Also while the server stops: the connection then serves only a
        // request its client has sent already (see `Connection::start`).
        std::string peer = endpoint.address().to_string();
        auto admission = Admissions::admit(shared->admissions, peer, worker);
        if (!admission) {
            turn_away(socket);
            return;
        }
        worker.load.fetch_add(1, std::memory_order_relaxed);
        socket.set_option(tcp::no_delay(true), ec);
        asio::post(worker.io, [&worker, shared = shared, socket = std::move(socket), peer = std::move(peer),
                               admission = std::move(admission)]() mutable {
            std::make_shared<Connection>(std::move(socket), worker, std::move(shared), std::move(admission),
                                         std::move(peer))
                ->start();
        });
    }

    static void turn_away(tcp::socket& socket)
    {
        error_code ignored;
        socket.non_blocking(true, ignored);
        socket.send(asio::buffer(busy_answer.data(), busy_answer.size()), 0, ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void close_listener()
    {
        std::call_once(listener_closed, [this] {
            error_code ignored;
            if (!accept_thread.joinable()) {
                acceptor.close(ignored);
                return;
            }
            shared->stopping = true;
            std::promise<void> closed;
            asio::post(accept_io, [this, &closed] {
                error_code ignored;
                // Connections the system has completed but we have not taken
                // yet may carry a request already (a push whose body is on
                // its way): they are taken and served as open ones are.
                acceptor.non_blocking(true, ignored);
                for (;;) {
                    Worker& worker = pick_worker();
                    tcp::socket socket(worker.io);
                    error_code taken;
                    acceptor.accept(socket, taken);
                    if (taken)
                        break;
                    admit(worker, std::move(socket));
                }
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
            accept_io.stop();
            accept_thread.join();

            for (auto& w : workers) {
                asio::post(w->io, [worker = w.get()] {
                    // Stopping may close (not end) connections, so the list
                    // holds still while it is walked.
                    for (auto* c : worker->connections)
                        c->stop();
                });
            }
            shared->admissions->wait_until_closed(shared->options.stop_timeout);

            for (auto& w : workers)
                w->io.stop();
            for (auto& w : workers)
                w->thread.join();
            // Handlers still running finish (their answers have nowhere to
            // go); the pools' threads end with them.
            shared->work.reset();
            // Nothing waiting for a place there is let on any more.
            shared->long_turns->drop_waiting();
            shared->long_work.reset();
            // The threads are gone, so the connections may end here.
            for (auto& w : workers) {
                std::vector<std::shared_ptr<Connection>> waiting;
                for (auto* c : w->connections) {
                    if (auto held = c->release_waiting())
                        waiting.push_back(std::move(held));
                }
                waiting.clear();
            }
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
    state->shared->admissions = std::make_shared<Admissions>(options);
    auto cores = std::max(1u, std::thread::hardware_concurrency());
    auto work_threads = options.work_threads ? options.work_threads : std::max(4u, 2 * cores);
    state->shared->work = std::make_unique<WorkPool>(work_threads, options.work_queue_limit);
    // The turns let no more jobs in than there are threads.
    auto long_threads = std::max(1u, options.long_work_threads);
    state->shared->long_work = std::make_unique<WorkPool>(long_threads, long_threads);
    state->shared->long_turns.emplace(FairShareOptions { .capacity = long_threads,
        .queue_per_client = options.long_work_queue_limit, .queue_per_address = options.long_work_queue_limit });

    error_code ec;
    auto address = asio::ip::make_address(options.address, ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    tcp::endpoint endpoint(address, options.port);
    auto& acceptor = state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    // Lets a restart bind while connections of the previous run linger.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    state->port = acceptor.local_endpoint().port();
    state->reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    unsigned threads = options.threads ? options.threads : cores;
    auto interval = sweep_interval(options);
    for (unsigned i = 0; i < threads; ++i)
        state->workers.push_back(std::make_unique<Worker>());
    for (auto& w : state->workers) {
        sweep(*w, interval);
        w->thread = std::thread([worker = w.get()] {
            // An exception out of one step must not end the worker: its
            // other connections still need it.
            for (;;) {
                try {
                    worker->io.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
    asio::post(state->accept_io, [s = state.get()] { s->accept(); });
    state->accept_thread = std::thread([s = state.get()] { s->accept_io.run(); });
    return RunningServer(std::move(state));
}

namespace {

// The stops that fired signals left running, so that a program can wait for
// them before it ends rather than end under their threads.
struct FiredStops {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
};

FiredStops& fired_stops()
{
    static FiredStops* const stops = new FiredStops;
    return *stops;
}

} // namespace

std::function<void()> shutdown_signal(RunningServer server)
{
    auto held = std::make_shared<RunningServer>(std::move(server));
    return [held] {
        held->close_listener();
        auto& stops = fired_stops();
        {
            std::lock_guard lock(stops.mutex);
            ++stops.running;
        }
        std::thread([held, &stops]() mutable {
            held->stop();
            held.reset();
            std::lock_guard lock(stops.mutex);
            --stops.running;
            stops.done.notify_all();
        }).detach();
    };
}

void wait_for_fired_stops()
{
    auto& stops = fired_stops();
    std::unique_lock lock(stops.mutex);
    stops.done.wait(lock, [&] { return stops.running == 0; });
}

bool wait_for_fired_stops(std::chrono::milliseconds limit)
{
    auto& stops = fired_stops();
    std::unique_lock lock(stops.mutex);
    return stops.done.wait_for(lock, limit, [&] { return stops.running == 0; });
}

} // namespace hv::http


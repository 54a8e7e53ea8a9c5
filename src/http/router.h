// The route table of one HTTP server and the answers every server of the
// system shares: method and path pattern to handler, 404 for a path that no
// route carries, 405 for a carried path asked with another method, the body
// refusals, and a permissive cross-origin policy around all of it.
//
//     http::Router r;
//     r.get("/api/web/capture/{session_id}", [](http::Request const& q) {
//         return http::Response::json(200, load(*q.path_param("session_id")));
//     });
//     r.route_json<LoginBody>("POST", "/api/web/login",
//         [](http::Request const& q, LoginBody body) { ... });
//     r.merge(portal_router());
#pragma once

#include "base/text.h"
#include "http/json_body.h"
#include "http/request.h"
#include "http/response.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace hv::http {

using Handler = std::function<Response(Request const&)>;

// What a route decides from a request's head alone, before a byte of its
// body is read (see `RouteOptions::check_head`).
struct HeadCheck {
    // The most bytes the body may hold.
    std::size_t body_limit = default_body_limit;
    // Every answer to the request, whatever it is, is held back this long: a
    // credential in the head failed its check, and no refusal of the body
    // may tell a guess sooner than the handler's own answer would.
    std::chrono::milliseconds delay {};
    // When set, the answer, given before any of the body is read.
    std::optional<Response> answer;
    // For a route marked long work: whether this request's handler runs
    // there (its caller proved who they are, by a token in the head);
    // otherwise it runs on the ordinary pool, so that work for a request
    // without that proof never takes a place that one with it needs. Set
    // for every request of a long-work route without a head check.
    bool long_work = false;
};

struct RouteOptions {
    // The most bytes a body may hold; none: the server's default.
    std::optional<std::size_t> body_limit;
    // The handler reads a JSON body: a request that declares no JSON content
    // type is refused with 415 before anything else, whatever its size.
    bool json_body = false;
    // The handler answers at once from memory (a fixed page), or from one
    // read that cannot wait: it runs on the thread that moves the
    // connection's bytes. One that finds it would have to wait answers
    // `Response::from_work_pool` with the rest of its work. Every other
    // handler runs on the server's work pool, so that one that waits (for
    // the Database lock, a query, a file) never holds up another connection.
    bool quick = false;
    // The handler may run for seconds (an export or import of the whole
    // database): it runs on a pool of its own, so that it never takes the
    // ordinary handlers' threads, when its head check lets it (see
    // `HeadCheck::long_work`). The pool's threads are shared among the
    // client addresses by the fair-share rule (http/fair_share.h): each
    // waits in a queue of its own and the addresses are served in turn.
    bool long_work = false;
    // When set, decides per request, from the request line and headers
    // alone, the body's limit instead of `body_limit`, and may answer before
    // the body is read: a route may let a caller who proves who they are
    // send more. It runs on the work pool, as a handler does.
    std::function<HeadCheck(Request const& head)> check_head = {};
    // The body is written, as it arrives, into an owner-only temporary file
    // named by `Request::body_file` (removed once the handler has answered)
    // instead of being held in `Request::body`: a large upload never sits in
    // memory whole.
    bool body_to_file = false;
};

// The options of a route whose handler answers from memory (`quick`).
RouteOptions quick_route();

// What every answer of every server carries besides its own headers: any
// origin is granted and may read the headers (no credentials grant; a
// preflight's grants are its own); no content sniffing; no referrer; not
// stored by any cache, unless the answer says itself how it may be cached
// (Cache-Control), since most answers are for one session, token or PIN
// alone; and a page (HTML) may be framed by no other page, its own
// Content-Security-Policy extended to say so.
void add_shared_headers(Response& response, bool preflight = false);

// Whether the server received the body whole or stopped once it passed the
// route's limit.
enum class BodyStatus { received, over_limit };

class Router {
    struct Route;

public:
    // The route a request's head selects, found once per request and used
    // for both its body limit and its answer.
    struct Match {
        Route const* route = nullptr;
        std::vector<std::pair<std::string, std::string>> params;
        // The first parameter whose segment is not UTF-8 text once
        // percent-decoded: the request is refused before its handler runs.
        std::optional<std::string> invalid_param;
        // Methods of the routes of the most specific matching pattern, when
        // none takes this method; empty when no pattern matches.
        std::vector<std::string> allowed;
    };

    // A pattern is a path of "/"-separated segments. A segment "{name}"
    // matches any one non-empty segment and hands it, percent-decoded, to the
    // handler as the path parameter `name`; other segments match exactly,
    // byte for byte, and win over a parameter where both would match.
    // Throws std::invalid_argument for a malformed pattern, and for a method
    // and pattern that another route already carries (parameter segments
    // count alike whatever their names): a route table is fixed in code, so
    // this is a fault of the program found at its first start.
    Router& route(std::string method, std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& get(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& post(std::string_view pattern, Handler handler, RouteOptions options = {});

    // A route whose body is read as T before the handler runs; refusals
    // answer as `read_json_body` says and the handler never sees them.
    // `handler` is called as handler(Request const&, T&&).
    template<class T, class F>
    Router& route_json(std::string method, std::string_view pattern, BodyReader<T> reader, F handler,
                       RouteOptions options = {})
    {
        options.json_body = true;
        Handler wrapped = [reader = std::move(reader), handler = std::move(handler)](Request const& request) -> Response {
            auto read = read_json_body<T>(request, reader);
            if (auto* refusal = std::get_if<BodyRefusal>(&read))
                return refusal->response();
            return handler(request, std::get<T>(std::move(read)));
        };
        return route(std::move(method), pattern, std::move(wrapped), options);
    }

    // The same with the record's own reader (a described record).
    template<DescribedRecord T, class F>
    Router& route_json(std::string method, std::string_view pattern, F handler, RouteOptions options = {})
    {
        return route_json<T>(std::move(method), pattern, record_body_reader<T>(), std::move(handler),
                             std::move(options));
    }

    // A GET route whose query string is read as T before the handler runs;
    // a refusal answers as `read_query` says. `handler` is called as
    // handler(Request const&, T&&).
    template<DescribedRecord T, class F>
    Router& get_query(std::string_view pattern, F handler)
    {
        Handler wrapped = [handler = std::move(handler)](Request const& request) -> Response {
            auto read = read_query<T>(request);
            if (auto* refusal = std::get_if<Response>(&read))
                return std::move(*refusal);
            return handler(request, std::get<T>(std::move(read)));
        };
        return get(pattern, std::move(wrapped));
    }

    // Takes over every route of `other`, under the same rule on duplicates.
    Router& merge(Router other);

    // The method and pattern of every route, in the order they were added:
    // what a test walks to find a route that skipped its gate.
    struct Entry {
        std::string method;
        std::string pattern;
    };
    std::vector<Entry> table() const;

    // What the route that takes this request decides from its head: its
    // `check_head`'s decision where it has one, else its `body_limit`, else
    // `fallback` (also when no route takes it).
    HeadCheck check_head(Request const& head, std::size_t fallback) const;

    // The same three steps with one lookup: the route of a request whose head
    // has arrived, its head's decision and its options (none when no route
    // takes it), and the answer.
    Match select(Request const& head) const;
    HeadCheck check_head(Request const& head, Match const& match, std::size_t fallback) const;
    static RouteOptions const* options(Match const& match);

    // The whole answer to a request. A cross-origin preflight (OPTIONS with
    // Access-Control-Request-Method) is granted here and reaches no handler.
    // Otherwise: 404 or 405 (with Allow), both empty; 400 "Invalid URL: ..."
    // as plain text for a path parameter that is not UTF-8; for a body over the
    // limit 415 (JSON route, no JSON content type) or 413; else the handler's
    // answer, HEAD served by the GET route. A handler that throws, or answers
    // a header that cannot be sent, gives an empty 500. Every answer carries
    // the headers of `add_shared_headers`.
    Response handle(Request request, BodyStatus body = BodyStatus::received) const;
    Response handle(Request request, BodyStatus body, Match match) const;

private:
    struct Segment {
        std::string text;
        bool parameter = false;
    };
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<Segment> segments;
        Handler handler;
        RouteOptions options;
    };

    static bool same_shape(std::vector<Segment> const& a, std::vector<Segment> const& b);
    static std::optional<std::uint64_t> rank(std::vector<Segment> const& segments,
                                             std::vector<std::string_view> const& path);
    void add(Route route);
    Match lookup(std::string_view method, std::string_view path) const;
    Response answer(Request& request, BodyStatus body, Match match) const;

    // The routes of one segment count (indexes into `m_routes`), by their
    // first segment: a literal one under its text, a parameter apart.
    struct Bucket {
        std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> literal;
        std::vector<std::size_t> parameter;
    };

    std::vector<Route> m_routes;
    std::vector<Bucket> m_by_length;
};

} // namespace hv::http

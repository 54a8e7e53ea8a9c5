// Route matching, merging and the shared answers around the handlers.
#include "http/router.h"

#include "base/unicode.h"
#include "base/url.h"

#include <algorithm>
#include <stdexcept>

namespace hv::http {

// Segments a pattern may have: the rank of a match is one bit per segment.
static constexpr std::size_t max_segments = 64;

// "/a/b" -> {"a", "b"}; "/" -> {""}; a path not starting with "/" has none.
static std::optional<std::vector<std::string_view>> split_path(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::vector<std::string_view> segments;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

Router& Router::route(std::string method, std::string_view pattern, Handler handler, RouteOptions options)
{
    auto pieces = split_path(pattern);
    if (!pieces)
        throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
    Route r { std::move(method), std::string(pattern), {}, std::move(handler), options };
    for (auto piece : *pieces) {
        bool parameter = piece.size() >= 2 && piece.front() == '{' && piece.back() == '}';
        auto text = parameter ? piece.substr(1, piece.size() - 2) : piece;
        if (text.find_first_of("{}") != std::string_view::npos || (parameter && text.empty()))
            throw std::invalid_argument("malformed route pattern: " + std::string(pattern));
        if (parameter) {
            for (auto const& s : r.segments) {
                if (s.parameter && s.text == text)
                    throw std::invalid_argument("route pattern repeats a parameter: " + std::string(pattern));
            }
        }
        r.segments.push_back({ std::string(text), parameter });
    }
    if (r.segments.size() > max_segments)
        throw std::invalid_argument("route pattern has too many segments: " + std::string(pattern));
    add(std::move(r));
    return *this;
}

Router& Router::get(std::string_view pattern, Handler handler, RouteOptions options)
{
    return route("GET", pattern, std::move(handler), options);
}

Router& Router::post(std::string_view pattern, Handler handler, RouteOptions options)
{
    return route("POST", pattern, std::move(handler), options);
}

bool Router::same_shape(std::vector<Segment> const& a, std::vector<Segment> const& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].parameter != b[i].parameter)
            return false;
        if (!a[i].parameter && a[i].text != b[i].text)
            return false;
    }
    return true;
}

void Router::add(Route route)
{
    for (auto const& existing : m_routes) {
        if (existing.method == route.method && same_shape(existing.segments, route.segments))
            throw std::invalid_argument("two routes for " + route.method + " " + route.pattern
                                        + (existing.pattern == route.pattern ? "" : " and " + existing.pattern));
    }
    auto const& segments = route.segments;
    if (m_by_length.size() <= segments.size())
        m_by_length.resize(segments.size() + 1);
    auto& bucket = m_by_length[segments.size()];
    auto index = m_routes.size();
    if (segments.front().parameter)
        bucket.parameter.push_back(index);
    else
        bucket.literal[segments.front().text].push_back(index);
    m_routes.push_back(std::move(route));
}

Router& Router::merge(Router other)
{
    for (auto& r : other.m_routes)
        add(std::move(r));
    return *this;
}

std::vector<Router::Entry> Router::table() const
{
    std::vector<Entry> entries;
    entries.reserve(m_routes.size());
    for (auto const& r : m_routes)
        entries.push_back({ r.method, r.pattern });
    return entries;
}

// Whether `segments` match the path, and how specifically: a bit per
// segment, the first segment highest, set where a literal matched, so that
// at the first segment where two candidates differ the literal wins.
std::optional<std::uint64_t> Router::rank(std::vector<Segment> const& segments,
                                          std::vector<std::string_view> const& path)
{
    if (segments.size() != path.size())
        return std::nullopt;
    std::uint64_t literal = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].parameter) {
            if (path[i].empty())
                return std::nullopt;
            continue;
        }
        if (segments[i].text != path[i])
            return std::nullopt;
        literal |= std::uint64_t(1) << (max_segments - 1 - i);
    }
    return literal;
}

// The path chooses the route's pattern before the method does: the most
// specific pattern that matches wins, so a literal segment is never taken
// by a parameter of another method's route, and a method that pattern does
// not carry is answered 405 with the methods it does.
Router::Match Router::lookup(std::string_view method, std::string_view path) const
{
    Match found;
    auto pieces = split_path(path);
    if (!pieces || pieces->size() >= m_by_length.size())
        return found;
    auto const& bucket = m_by_length[pieces->size()];
    // The routes of the best rank among `candidates`: one shape, the routes
    // of its methods.
    std::vector<Route const*> shape;
    auto best_of = [&](std::vector<std::size_t> const& candidates) {
        std::optional<std::uint64_t> best;
        for (auto index : candidates) {
            auto const& r = m_routes[index];
            auto ranked = rank(r.segments, *pieces);
            if (!ranked || (best && *ranked < *best))
                continue;
            if (!best || *ranked > *best) {
                shape.clear();
                best = ranked;
            }
            shape.push_back(&r);
        }
    };
    // A literal first segment outranks a parameter there, so the routes
    // whose first segment is the path's own are tried before the others.
    if (auto literal = bucket.literal.find((*pieces)[0]); literal != bucket.literal.end())
        best_of(literal->second);
    if (shape.empty())
        best_of(bucket.parameter);
    if (shape.empty())
        return found;
    auto of_method = [&](std::string_view wanted) -> Route const* {
        auto it = std::find_if(shape.begin(), shape.end(), [&](Route const* r) { return r->method == wanted; });
        return it == shape.end() ? nullptr : *it;
    };

    found.route = of_method(method);
    if (!found.route && method == "HEAD")
        found.route = of_method("GET");
    if (found.route) {
        auto const& segments = found.route->segments;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (!segments[i].parameter)
                continue;
            auto value = percent_decode((*pieces)[i]);
            if (!found.invalid_param && !is_valid_utf8(value))
                found.invalid_param = segments[i].text;
            found.params.emplace_back(segments[i].text, std::move(value));
        }
        return found;
    }
    for (auto const* r : shape)
        found.allowed.push_back(r->method);
    std::sort(found.allowed.begin(), found.allowed.end());
    found.allowed.erase(std::unique(found.allowed.begin(), found.allowed.end()), found.allowed.end());
    return found;
}

HeadCheck Router::check_head(Request const& head, std::size_t fallback) const
{
    return check_head(head, select(head), fallback);
}

Router::Match Router::select(Request const& head) const
{
    return lookup(head.method, head.path);
}

HeadCheck Router::check_head(Request const& head, Match const& match, std::size_t fallback) const
{
    if (match.route && match.route->options.check_head)
        return match.route->options.check_head(head);
    HeadCheck decided;
    decided.body_limit = match.route ? match.route->options.body_limit.value_or(fallback) : fallback;
    decided.long_work = true;
    return decided;
}

RouteOptions quick_route()
{
    RouteOptions options;
    options.quick = true;
    return options;
}

RouteOptions const* Router::options(Match const& match)
{
    return match.route ? &match.route->options : nullptr;
}

static bool is_preflight(Request const& request)
{
    return request.method == "OPTIONS" && request.header("Access-Control-Request-Method");
}

// Bytes that would end a header line early or smuggle another one.
static bool sendable(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

static bool sendable(Response const& response)
{
    if (response.status < 100 || response.status > 999 || !sendable(response.content_type))
        return false;
    return std::all_of(response.headers.begin(), response.headers.end(), [](Header const& h) {
        return !h.name.empty() && sendable(h.name) && h.name.find_first_of(" \t:") == std::string::npos
            && sendable(h.value);
    });
}

Response Router::answer(Request& request, BodyStatus body, Match found) const
{
    if (is_preflight(request)) {
        return Response::empty(200)
            .with_header("Access-Control-Allow-Methods", "*")
            .with_header("Access-Control-Allow-Headers", "*");
    }
    if (!found.route) {
        if (found.allowed.empty())
            return Response::empty(404);
        std::string allow;
        for (auto const& m : found.allowed)
            allow += (allow.empty() ? "" : ", ") + m;
        return Response::empty(405).with_header("Allow", allow);
    }
    if (found.invalid_param)
        return Response::text(400, "Invalid URL: the path segment `" + *found.invalid_param
                                       + "` is not UTF-8 text once percent-decoded");
    if (body == BodyStatus::over_limit) {
        if (found.route->options.json_body && !declares_json(request))
            return not_json_refusal().response();
        return too_large_refusal().response();
    }
    request.path_params = std::move(found.params);
    try {
        auto response = found.route->handler(request);
        if (!response.pending && !response.on_pool && !sendable(response))
            return Response::empty(500);
        return response;
    } catch (...) {
        // A failing handler must not take the connection or the worker with
        // it; any lock it held is already marked poisoned by its guard.
        return Response::empty(500);
    }
}

Response Router::handle(Request request, BodyStatus body) const
{
    auto found = select(request);
    return handle(std::move(request), body, std::move(found));
}

static bool is_page(Response const& response)
{
    std::string_view type = response.content_type;
    constexpr std::string_view html = "text/html";
    if (type.size() < html.size() || !names_equal(type.substr(0, html.size()), html))
        return false;
    return type.size() == html.size() || type[html.size()] == ';' || type[html.size()] == ' ';
}

void add_shared_headers(Response& response, bool preflight)
{
    // Given once: the server adds them to answers of its own as well.
    if (response.header("X-Content-Type-Options"))
        return;
    // Room for all of them at once: every answer gets them, and growing the
    // list one by one moved the headers before them each time.
    response.headers.reserve(response.headers.size() + 7);
    response.with_header("Access-Control-Allow-Origin", "*");
    if (!preflight)
        response.with_header("Access-Control-Expose-Headers", "*");
    response.with_header("X-Content-Type-Options", "nosniff");
    response.with_header("Referrer-Policy", "no-referrer");
    if (!response.header("Cache-Control"))
        response.with_header("Cache-Control", "no-store");
    if (!is_page(response))
        return;
    constexpr std::string_view no_framing = "frame-ancestors 'none'";
    auto policy = std::find_if(response.headers.begin(), response.headers.end(),
                               [](Header const& h) { return names_equal(h.name, "Content-Security-Policy"); });
    if (policy == response.headers.end())
        response.with_header("Content-Security-Policy", std::string(no_framing));
    else if (policy->value.find("frame-ancestors") == std::string::npos)
        policy->value += "; " + std::string(no_framing);
    response.with_header("X-Frame-Options", "DENY");
}

// An answer that comes later, from a deferred reply or the work pool, gets
// the same checks and headers as one given at once.
static Response finished(Response done)
{
    if (done.pending || done.on_pool || !sendable(done))
        done = Response::empty(500);
    add_shared_headers(done);
    return done;
}

Response Router::handle(Request request, BodyStatus body, Match match) const
{
    auto response = answer(request, body, std::move(match));
    if (response.on_pool)
        return Response::from_work_pool([work = std::move(response.on_pool)] {
            try {
                return finished(work());
            } catch (...) {
                return finished(Response::empty(500));
            }
        });
    if (!response.pending) {
        add_shared_headers(response, is_preflight(request));
        return response;
    }
    return Response::later([start = std::move(response.pending)](Reply reply) {
        start([reply = std::move(reply)](Response done) { reply(finished(std::move(done))); });
    });
}

} // namespace hv::http

// A value, or the message a user will read and the kind of failure it is.
// Errors cross every boundary of the system as plain text ("Course not
// found", SQLite's own message, ...) with their kind beside it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace hv {

// What kind of failure an error is, set where it is made and carried as it
// is passed on. The desktop shows only the message; the servers answer with
// the status the kind maps to (`http::status_of`), and log the system's own
// failures.
enum class ErrorKind {
    refused,     // the input or the request breaks a rule: say why and change nothing
    not_found,   // what the call names does not exist, or not where the caller may see it
    denied,      // it exists, but the caller may not do this to it
    conflict,    // the request clashes with what is stored (a duplicate, a stale state)
    unavailable, // the database or its disk cannot serve now (busy, locked, full): try again later
    internal,    // the system failed (I/O, corruption, memory): no retry of the same request helps
};

// An error cannot be made without its kind: `Error { "Course not found",
// ErrorKind::not_found }`. A message built from another error's keeps that
// error's kind through `prefixed`.
struct Error {
    Error(std::string message, ErrorKind kind)
        : message(std::move(message))
        , kind(kind)
    {
    }

    std::string message;
    ErrorKind kind;
};

// The error with some context before its message, still of its own kind:
// `prefixed("Push failed: ", sent.failure())`.
inline Error prefixed(std::string prefix, Error const& e) { return Error { std::move(prefix) + e.message, e.kind }; }

// The system failed rather than what was asked of it: the database or its
// disk (full, locked for longer than the wait, unreadable, out of memory).
inline bool is_system_fault(Error const& e)
{
    return e.kind == ErrorKind::unavailable || e.kind == ErrorKind::internal;
}

// The value of a command or helper that has nothing to return.
struct Done { };

template<class T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_v(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error e)
        : m_v(std::in_place_index<1>, std::move(e))
    {
    }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    T const& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    std::string const& error() const { return std::get<1>(m_v).message; }
    Error const& failure() const { return std::get<1>(m_v); }
    Error take_error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, Error> m_v;
};

} // namespace hv

#define HV_CONCAT_INNER(a, b) a##b
#define HV_CONCAT(a, b) HV_CONCAT_INNER(a, b)

// HV_TRY(decl, expr): evaluate a Result; on failure return its Error to our
// caller, otherwise bind the value to `decl`.
//     HV_TRY(auto school, find_school(conn, id));
#define HV_TRY(decl, expr) HV_TRY_IMPL(HV_CONCAT(hv_try_, __LINE__), decl, expr)
#define HV_TRY_IMPL(tmp, decl, expr)            \
    auto tmp = (expr);                          \
    if (!tmp.ok())                              \
        return std::move(tmp).take_error();     \
    decl = std::move(tmp).value()

// HV_CHECK(expr): evaluate a Result whose value is not needed; on failure
// return its Error.
#define HV_CHECK(expr) HV_CHECK_IMPL(HV_CONCAT(hv_check_, __LINE__), expr)
#define HV_CHECK_IMPL(tmp, expr)                \
    do {                                        \
        auto tmp = (expr);                      \
        if (!tmp.ok())                          \
            return std::move(tmp).take_error(); \
    } while (0)

// The server side of the sync protocol: who answers, and the whole data
// fetched or replaced as one backup document by a holder of the sync token.
//
// Refusals of the handlers are bare statuses with no body: 401 for a token
// that does not match the current one (answered after the throttle's wait,
// see `check_sync_token`; 429, as late, from an address that failed lately
// while too many refusals wait), 500
// for a poisoned lock or a failed export, 400
// for a document the import refuses (the data stays as it was). A push body
// that is no document is refused first, as plain text: 415 (no JSON content
// type), 413 (too large), 400 (not JSON), 422 (not a document).
#pragma once

#include "base/clock.h"
#include "http/request.h"
#include "http/response.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hv::json {
class Writer;
}

namespace hv {

class Database;
struct SyncHttpState;

// The answer of "/api/sync/info".
struct SyncInfo {
    // The setting `school_name` exactly as stored, else "Halvorn".
    std::string name;
    // The version the export writes into the document.
    std::string version;
};
void write_json(json::Writer&, SyncInfo const&);

// The last answer of "/api/sync/info", so that the threads that move the
// bytes do not read the file for every request: each read transaction takes
// SQLite's one mutex of the file's shared memory twice, once around a
// system call, and reads on every thread at once mostly wait there for
// each other. A kept answer holds while no holder of the Database lock has
// let it go since its read began (this process writes only so), and for
// `fresh_for` at most, within which a name that another program stores
// shows.
class SyncInfoCache {
public:
    static constexpr std::chrono::seconds fresh_for { 1 };

    // When a look or a read happens: the lock's count of releases, and the
    // time on the cache's clock.
    struct Stamp {
        std::uint64_t releases = 0;
        ElapsedTime at {};
    };

    explicit SyncInfoCache(ElapsedClock clock);

    Stamp stamp(Database const& db) const;
    // The kept answer, if it still holds at `now`.
    std::optional<std::string> kept(Stamp const& now) const;
    // Keeps `answer`, read by a read that began at `began`, unless one read
    // later is kept already.
    void keep(std::string answer, Stamp const& began);

private:
    ElapsedClock m_clock;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_answer;
    Stamp m_read;
};

// Whether the request's first `x-sync-token` header is exactly `token`: not
// empty, only tabs and bytes 0x20-0x7E, the same length and the same bytes
// (compared in constant time; nothing trimmed, case counts).
bool presents_sync_token(http::Request const& request, std::string_view token);

// On the thread that moves the bytes: the kept answer, else the name read
// at once where it can be, else the answer of the waiting form, from the
// work pool.
http::Response handle_sync_info(SyncHttpState const& state, http::Request const& request);
http::Response handle_sync_info_waiting(SyncHttpState const& state, http::Request const& request);
http::Response handle_sync_backup_get(SyncHttpState const& state, http::Request const& request);
http::Response handle_sync_backup_post(SyncHttpState const& state, http::Request const& request);

} // namespace hv

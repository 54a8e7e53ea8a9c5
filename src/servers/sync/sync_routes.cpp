// "/api/sync/info" and the two "/api/sync/backup" routes.
#include "servers/sync/sync_routes.h"

#include "features/backup/backup.h"
#include "features/backup/backup_document.h"
#include "base/secure_random.h"
#include "features/settings/settings.h"
#include "http/json_body.h"
#include "json/json.h"
#include "servers/sync/sync_server.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace hv {

static constexpr char const* product_name = "Halvorn";
// The document version that the export writes.
static constexpr char const* sync_protocol_version = "2.0";

void write_json(json::Writer& w, SyncInfo const& info)
{
    w.begin_object();
    json::field(w, "name", info.name);
    json::field(w, "version", info.version);
    w.end_object();
}

bool presents_sync_token(http::Request const& request, std::string_view token)
{
    auto presented = request.header("x-sync-token");
    if (!presented || presented->empty())
        return false;
    bool header_bytes = std::all_of(presented->begin(), presented->end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    return header_bytes && secrets_equal(*presented, token);
}

static void report(SyncHttpState const& state, std::string const& line)
{
    if (state.log)
        state.log(line);
}

SyncInfoCache::SyncInfoCache(ElapsedClock clock)
    : m_clock(std::move(clock))
{
}

SyncInfoCache::Stamp SyncInfoCache::stamp(Database const& db) const
{
    // The count first: a release after it makes the next look read again.
    auto releases = db.lock_releases();
    return { releases, m_clock() };
}

std::optional<std::string> SyncInfoCache::kept(Stamp const& now) const
{
    std::lock_guard lock(m_mutex);
    if (!m_answer || m_read.releases != now.releases || now.at - m_read.at >= fresh_for || now.at < m_read.at)
        return std::nullopt;
    return m_answer;
}

void SyncInfoCache::keep(std::string answer, Stamp const& began)
{
    std::lock_guard lock(m_mutex);
    if (m_answer && (began.releases < m_read.releases || began.at < m_read.at))
        return;
    m_answer = std::move(answer);
    m_read = began;
}

// The answer for the stored name, kept for the requests that follow.
static http::Response sync_info_answer(SyncHttpState const& state, std::optional<std::string> stored,
                                       SyncInfoCache::Stamp const& began)
{
    auto text = json::to_text(SyncInfo { std::move(stored).value_or(product_name), sync_protocol_version });
    state.info_cache->keep(text, began);
    return http::Response::json(200, std::move(text));
}

http::Response handle_sync_info(SyncHttpState const& state, http::Request const&)
{
    auto began = state.info_cache->stamp(state.db);
    if (auto kept = state.info_cache->kept(began))
        return http::Response::json(200, std::move(*kept));
    // One row through a reader of its own, which no writer holds up: read
    // on the thread that moves the bytes, unless the read would wait, which
    // only a reader still to be opened or a file being recovered may.
    if (auto db = state.db.read_at_once()) {
        auto stored = query_stored_setting(db->conn(), "school_name");
        if (stored.ok())
            return sync_info_answer(state, std::move(stored).value(), began);
    }
    return http::Response::from_work_pool([state] { return handle_sync_info_waiting(state, http::Request {}); });
}

http::Response handle_sync_info_waiting(SyncHttpState const& state, http::Request const&)
{
    // Read beside the lock, so that a long export does not hold it up; a
    // failed read still answers, with the product name, and is not kept.
    auto began = state.info_cache->stamp(state.db);
    if (auto db = state.db.read(); db.ok()) {
        auto stored = query_stored_setting(db->conn(), "school_name");
        if (stored.ok())
            return sync_info_answer(state, std::move(stored).value(), began);
    }
    return http::Response::json(200, json::to_text(SyncInfo { product_name, sync_protocol_version }));
}

http::Response handle_sync_backup_get(SyncHttpState const& state, http::Request const& request)
{
    // The head's check counted the token already; this only makes sure.
    if (!presents_current_token(state, request))
        return http::Response::empty(401);
    // Written whole into a file, sent from it after: a failure answers 500,
    // never a cut document. The open reply keeps the
    // file's bytes after the file itself is removed on return.
    auto exported = export_backup_file(state.db, state.temp_dir);
    if (!exported.ok())
        return http::Response::empty(500);
    auto reply = http::Response::file(200, http::json_content_type, exported->file.path());
    if (!reply)
        return http::Response::empty(500);
    return std::move(*reply);
}

http::Response handle_sync_backup_post(SyncHttpState const& state, http::Request const& request)
{
    if (!http::declares_json(request))
        return http::not_json_refusal().response();
    // Received into a file, checked whole there before the lock; the rows
    // are bound under it.
    auto read = check_backup_body_file(request.body_file.string());
    if (auto* refusal = std::get_if<BackupBodyRefusal>(&read)) {
        // A body file that cannot be read is the server's own fault, and its
        // text names a path of this machine.
        if (refusal->status >= 500) {
            report(state, "Pushed backup not read: " + refusal->text);
            return http::Response::empty(500);
        }
        return http::Response::text(refusal->status, std::move(refusal->text));
    }
    // A token in the head was checked and counted there, and a wrong one
    // already holds this answer back; a push without one is counted here.
    if (!request.header("x-sync-token"))
        return token_refusal(check_sync_token(state, request));
    if (!presents_current_token(state, request))
        return http::Response::empty(401);
    auto db = state.db.lock();
    if (!db.ok()) {
        report(state, "Pushed backup not imported: " + db.error());
        return http::Response::empty(500);
    }
    // The import rolls back on failure, so a refused document changes nothing.
    auto imported = import_checked_backup(db->conn(), std::get<CheckedBackup>(read));
    db->unlock();
    if (!imported.ok()) {
        // The answer is the same whatever failed; only the log tells the
        // server's own faults from the document's.
        if (is_system_fault(imported.failure()))
            report(state, "Pushed backup not imported: " + imported.error());
        return http::Response::empty(400);
    }
    return http::Response::empty(200);
}

} // namespace hv

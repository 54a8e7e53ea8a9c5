// Note-capture sessions and their commands.
#include "features/content/capture.h"

#include "app/access.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/content/records.h"
#include "features/settings/public_urls.h"
#include "json/json.h"

namespace hv {

// Keeps note-capture sessions in the table note_capture_sessions, from opening through ink updates
// to the handwritten course material. The functions taking AppState check who asks, take the
// Database lock and pass the locked connection to the functions taking a connection, which hold
// the session rules. Saving ink and attaching first read the row through load_capture_session,
// test its status and write in a later statement, so the lock has to stay held across the whole
// call.
void write_json(json::Writer& w, CaptureSession const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "course_id", s.course_id);
    json::field(w, "created_by", s.created_by);
    json::field(w, "title", s.title);
    json::field(w, "ink_json", s.ink_json);
    json::field(w, "preview_data_url", s.preview_data_url);
    json::field(w, "status", s.status);
    json::field(w, "material_id", s.material_id);
    json::field(w, "expires_at", s.expires_at);
    json::field(w, "updated_at", s.updated_at);
    json::field(w, "created_at", s.created_at);
    json::field(w, "pad_url", s.pad_url);
    w.end_object();
}

std::string capture_pad_url(db::ReadConnection& conn, std::string const& session_id)
{
    // The public base comes without trailing "/" already.
    auto base = read_public_base_url(conn).value_or("http://127.0.0.1:8766");
    return base + "/notes/pad?session=" + session_id;
}

Result<CaptureSession> load_capture_session(db::ReadConnection& conn, std::string const& session_id)
{
    auto row = conn.query_row("SELECT id, course_id, created_by, title, ink_json, preview_data_url, status, "
                              "material_id, expires_at, updated_at, created_at "
                              "FROM note_capture_sessions WHERE id = ?1",
        { session_id });
    // A failed query and a missing row are separate outcomes: the first passes on the database's
    // own error, the second becomes not_found.
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Capture session not found", ErrorKind::not_found };
    auto const& r = *row.value();
    // Members are filled by position, so the SELECT list above has to keep the member order of
    // CaptureSession; columns 5 and 7, the preview and the material id, may be NULL. The pad
    // address is not stored but built on each load, so it follows a changed public base address.
    return CaptureSession { r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_text(5), r.text(6),
        r.opt_text(7), r.text(8), r.text(9), r.text(10), capture_pad_url(conn, session_id) };
}

Result<CaptureSession> insert_capture_session(db::Connection& conn, std::string const& course_id,
    std::string const& created_by, std::string const& title, Clock const& clock)
{
    auto trimmed = std::string(trim(title));
    if (trimmed.empty())
        return Error { "Title is required", ErrorKind::refused };
    // One clock reading serves all three times, so a new session has equal created and updated
    // times and expires exactly 7200 seconds later: opened at 10:00:00, it expires at 12:00:00.
    auto now = clock();
    auto created_at = format_rfc3339(now);
    auto id = new_uuid();
    HV_CHECK(conn.execute("INSERT INTO note_capture_sessions (id, course_id, created_by, title, ink_json, "
                          "preview_data_url, status, material_id, expires_at, updated_at, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, '[]', NULL, 'open', NULL, ?5, ?6, ?7)",
        { id, course_id, created_by, trimmed, format_rfc3339(now + capture_session_lifetime), created_at,
            created_at }));
    // Reading the row back gives the caller just what a later load would give, pad address
    // included.
    return load_capture_session(conn, id);
}

// What a canvas gives as its PNG image: the media type, base64 letters with
// their padding, and the PNG signature at the start of the bytes.
static bool is_png_data_url(std::string_view url)
{
    constexpr std::string_view prefix = "data:image/png;base64,";
    // The eight signature bytes and the first bits of the header chunk's
    // length, which is always 13, encode as these letters.
    constexpr std::string_view signature = "iVBORw0KGgo";
    if (!url.starts_with(prefix))
        return false;
    auto data = url.substr(prefix.size());
    if (!data.starts_with(signature) || data.size() % 4 != 0)
        return false;
    // Counts the characters before the closing run of "=". For "iVBORw0KGgoAAA==" the size is 16
    // and this gives 14, leaving two padding signs, the most that base64 can have. The signature
    // test above guarantees a character other than "=", so the search finds one.
    auto letters = data.find_last_not_of('=') + 1;
    if (data.size() - letters > 2)
        return false;
    // An "=" before the closing run is still inside this range and fails here, as do line breaks
    // and the URL variant's "-" and "_".
    for (char c : data.substr(0, letters)) {
        bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!base64)
            return false;
    }
    return true;
}

// Looks at the input alone, without the database, and tests the preview's size before its letters
// are scanned. Both limits are inclusive: 2097152 bytes pass, 2097153 are refused.
static Result<Done> check_ink_update(UpdateCaptureInkInput const& input)
{
    if (input.ink_json.size() > max_capture_ink_bytes)
        return Error { "Ink is larger than 2 MiB", ErrorKind::refused };
    if (!input.preview_data_url)
        return Done {};
    if (input.preview_data_url->size() > max_capture_preview_bytes)
        return Error { "Preview is larger than 2 MiB", ErrorKind::refused };
    if (!is_png_data_url(*input.preview_data_url))
        return Error { "Preview must be a PNG data URL", ErrorKind::refused };
    return Done {};
}

Result<CaptureSession> save_capture_ink(db::Connection& conn, UpdateCaptureInkInput const& input, Clock const& clock)
{
    HV_CHECK(check_ink_update(input));
    HV_TRY(auto session, load_capture_session(conn, input.session_id));
    // Status is tested before time, so once a late update has stored the expired mark, the next
    // one stops here with a conflict instead of "Capture session expired".
    if (session.status != "open")
        return Error { "Capture session is no longer open", ErrorKind::conflict };
    // Without a readable expiry the comparison below has nothing to compare with, so the save is
    // refused and the row stays as it is.
    auto expires_at = parse_rfc3339(session.expires_at);
    if (!expires_at)
        return Error { "Capture session has an unreadable expiry time: " + session.expires_at, ErrorKind::refused };
    // A save at the very instant of expiry still goes through.
    if (clock() > *expires_at) {
        // The refusal stands whether or not the mark could be stored.
        (void)conn.execute("UPDATE note_capture_sessions SET status = 'expired' WHERE id = ?1", { input.session_id });
        return Error { "Capture session expired", ErrorKind::refused };
    }
    // The statement does not test the status again; it relies on the caller's lock to keep the
    // session open since the load above.
    HV_CHECK(conn.execute("UPDATE note_capture_sessions SET ink_json = ?1, preview_data_url = ?2, updated_at = ?3 "
                          "WHERE id = ?4",
        { input.ink_json, db::value_of(input.preview_data_url), format_rfc3339(clock()), input.session_id }));
    return load_capture_session(conn, input.session_id);
}

// The handwritten material's content: the ink as a JSON string (the stroke
// array embedded as text), the preview or null, and the session id.
static std::string handwriting_content(CaptureSession const& session)
{
    json::Writer w;
    w.begin_object();
    json::field(w, "ink_json", session.ink_json);
    json::field(w, "preview_data_url", session.preview_data_url);
    json::field(w, "session_id", session.id);
    w.end_object();
    return w.take();
}

Result<CourseMaterial> attach_capture_to_material(db::Connection& conn, std::string const& session_id,
    std::optional<std::string> const& title, Clock const& clock)
{
    HV_TRY(auto session, load_capture_session(conn, session_id));
    // An open session past its expiry may still be attached: only new ink
    // is refused after it.
    if (session.status != "open")
        return Error { "Capture session is not open", ErrorKind::refused };
    // The given title goes on as given; the material's insert trims it.
    auto material_title = title && !trim(*title).empty() ? *title : session.title;
    // The JSON writer builds this content, so it meets the rule of insert_course_material that
    // handwriting must be valid JSON, whatever text the pad sent as ink.
    CreateMaterialInput input { session.course_id, material_title, "handwriting", handwriting_content(session) };
    // Both writes or neither: a material left behind by a failed status
    // update would be duplicated by the next attempt.
    return db::in_transaction(conn, [&]() -> Result<CourseMaterial> {
        HV_TRY(auto material, insert_course_material(conn, input, clock));
        // Leaving "open" is what closes the session: later ink and a second attach both fail their
        // status test, so a session yields at most one material. The insert has to come first
        // because its new id is stored here.
        HV_CHECK(conn.execute("UPDATE note_capture_sessions SET status = 'attached', material_id = ?1, updated_at = ?2 "
                              "WHERE id = ?3",
            { material.id, format_rfc3339(clock()), session_id }));
        return material;
    });
}

// "Capture session not found" unless the session's course is in the
// caller's school.
static Result<Done> check_capture_in_school(db::Connection& conn, Caller const& caller, std::string const& session_id)
{
    // The school is reached through the session's course. An unknown session and one of another
    // school both give no row, so the caller gets the same answer for either.
    HV_TRY(auto row, conn.query_row("SELECT 1 FROM note_capture_sessions s JOIN courses c ON c.id = s.course_id\n"
                                    "WHERE s.id = ?1 AND c.school_id = ?2",
                         { session_id, caller.school_id }));
    if (!row)
        return Error { "Capture session not found", ErrorKind::not_found };
    return Done {};
}

Result<CaptureSession> create_capture_session(AppState& app, CreateCaptureSessionInput const& input)
{
    // The user is copied out inside its own block, so the session lock is released before the
    // Database lock is taken further down.
    User user;
    {
        HV_TRY(auto session, app.session.lock());
        if (!*session)
            return Error { "Not logged in", ErrorKind::denied };
        user = (*session)->user;
    }
    if (!has_role(user, { Role::admin, Role::teacher }))
        return Error { "Teacher access required", ErrorKind::denied };
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // This runs before the insert, so an unknown course is answered here and does not get as far
    // as the foreign-key error.
    HV_CHECK(check_course_in_school(db.conn(), caller, input.course_id));
    return insert_capture_session(db.conn(), input.course_id, caller.user.id, input.title, app.clock);
}

// The staff caller's session: refused as missing unless its course is in
// the caller's school.
static Result<Done> check_staff_session(AppState& app, db::Connection& conn, User user, std::string const& session_id)
{
    HV_TRY(auto caller, desktop_caller(app, conn, std::move(user)));
    return check_capture_in_school(conn, caller, session_id);
}

Result<CaptureSession> get_capture_session(AppState& app, std::string const& session_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    // Check and load run under the same lock, so the session returned is still the one that was
    // checked.
    HV_CHECK(check_staff_session(app, db.conn(), std::move(user), session_id));
    return load_capture_session(db.conn(), session_id);
}

Result<std::string> get_capture_pad_url(AppState& app, std::string const& session_id)
{
    HV_CHECK(require_role(app, { Role::admin, Role::teacher }));
    // The lock is needed only to read the public base address.
    HV_TRY(auto db, app.db.lock());
    return capture_pad_url(db.conn(), session_id);
}

Result<CaptureSession> update_capture_ink(AppState& app, UpdateCaptureInkInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    // Because this comes first, a session of another school is "Capture session not found" even
    // when the ink is also too large, although save_capture_ink itself tests sizes before it looks
    // for the session.
    HV_CHECK(check_staff_session(app, db.conn(), std::move(user), input.session_id));
    return save_capture_ink(db.conn(), input, app.clock);
}

Result<CourseMaterial> attach_capture_session(AppState& app, std::string const& session_id,
    std::optional<std::string> const& title)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    // attach_capture_to_material does not look at the school itself, so this check must precede
    // it. The material then goes into the session's own course, the one checked here.
    HV_CHECK(check_staff_session(app, db.conn(), std::move(user), session_id));
    return attach_capture_to_material(db.conn(), session_id, title, app.clock);
}

// The argument names are the keys a command's caller has to send, listed in the order of the
// handler's parameters after AppState.
void register_capture_commands(CommandTable& t)
{
    t.add("create_capture_session", create_capture_session, arg<CreateCaptureSessionInput>("input"));
    t.add("get_capture_session", get_capture_session, arg<std::string>("sessionId"));
    t.add("get_capture_pad_url", get_capture_pad_url, arg<std::string>("sessionId"));
    t.add("update_capture_ink", update_capture_ink, arg<UpdateCaptureInkInput>("input"));
    t.add("attach_capture_session", attach_capture_session, arg<std::string>("sessionId"),
        arg<std::optional<std::string>>("title"));
}

} // namespace hv

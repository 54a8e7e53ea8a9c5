// The class hub's desktop commands.
#include "servers/hub/commands.h"

#include "app/access.h"
#include "app/app_handle.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/hub_pin.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/sessions.h"
#include "features/classroom/video_room.h"
#include "features/settings/public_urls.h"
#include "json/json.h"
#include "net/local_address.h"
#include "servers/hub/hub_server.h"

#include <utility>

namespace hv {

void write_json(json::Writer& w, HubStatus const& s)
{
    w.begin_object();
    json::field(w, "running", s.running);
    json::field(w, "port", unsigned(s.port));
    json::field(w, "local_ip", s.local_ip);
    json::field(w, "join_url", s.join_url);
    json::field(w, "session_id", s.session_id);
    json::field(w, "course_title", s.course_title);
    json::field(w, "pin", s.pin);
    json::field(w, "video_url", s.video_url);
    json::field(w, "video_running", s.video_running);
    json::field(w, "pin_renewed", s.pin_renewed);
    w.end_object();
}

HubStatus hub_status(HubState const& state)
{
    HubStatus status;
    status.running = state.running;
    status.port = state.port;
    status.local_ip = net::local_ipv4_text();
    status.join_url = net::lan_http_url(status.local_ip, state.port, "/student");
    status.session_id = state.session_id;
    status.course_title = state.course_title;
    status.pin = current_pin(state.pin);
    status.video_url = state.video_url;
    status.video_running = state.video_url.has_value();
    status.pin_renewed = state.pin && state.pin->renewals() > 0;
    return status;
}

Result<std::string> query_course_title(db::Connection& conn, std::string const& course_id)
{
    auto row = conn.query_row("SELECT title FROM courses WHERE id = ?1", { course_id });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Course not found", ErrorKind::not_found };
    return row.value()->text(0);
}

// The status a command answers; the caller holds the Database lock, then
// the hub-state lock. Another school's class reads as none: the status of a
// hub that runs nothing.
static Result<HubStatus> answered_status(db::Connection& conn, Caller const& caller, HubState const& state)
{
    HV_TRY(auto live, live_class_for(conn, caller, state));
    HubState idle;
    idle.port = state.port;
    auto status = hub_status(live == LiveClass::another_school ? idle : state);
    status.join_url = public_student_url(conn, status.join_url);
    return status;
}

static Result<User> hub_user(AppState& app) { return require_role(app, { Role::admin, Role::teacher }); }

// Ends the class session this program started, when it is still live; the
// classes that other programs on the same data directory run (of any school)
// are theirs to end.
static Result<Done> end_our_session(db::Connection& conn, std::optional<std::string> const& session_id,
    std::string const& ended)
{
    if (!session_id)
        return Done {};
    HV_CHECK(conn.execute("UPDATE class_sessions SET status = 'ended', ended_at = ?1 WHERE id = ?2 AND status = 'live'",
        { ended, *session_id }));
    return Done {};
}

Result<HubStatus> get_hub_status(AppState& app)
{
    HV_TRY(auto user, hub_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    HV_TRY(auto hub, app.hub.lock());
    return answered_status(db.conn(), caller, *hub);
}

Result<HubStatus> start_class_hub(AppState& app, AppHandle const& handle, StartHubInput const& input)
{
    HV_TRY(auto user, hub_user(app));
    std::string course_title;
    std::optional<Caller> caller;
    {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto found, desktop_caller(app, db.conn(), std::move(user)));
        caller = std::move(found);
        HV_CHECK(check_course_in_school(db.conn(), *caller, input.course_id));
        HV_TRY(auto title, query_course_title(db.conn(), input.course_id));
        course_title = std::move(title);
        // A new class ends the running one, and its video room with it.
        HV_TRY(auto hub, app.hub.lock());
        HV_CHECK(check_live_class_not_elsewhere(db.conn(), *caller, *hub));
    }
    auto session_title = input.title ? *input.title : "Live: " + course_title;
    HV_TRY(auto pin, new_hub_pin());
    // Only an explicit false leaves the session without video; the room's
    // start, when it is installed, waits under the lock as the address is
    // read.
    std::optional<std::string> video_url;
    if (input.enable_video != false) {
        HV_TRY(auto dir, resolve_data_directory(handle));
        HV_TRY(auto db, app.db.lock());
        video_url = resolve_class_video_url(db.conn(), dir, app.video_room);
    }
    HubSession session { new_uuid(), input.course_id, course_title, std::move(pin), std::move(video_url) };
    auto started = now_rfc3339();

    // The new server binds before the rows change, and its requests wait
    // for this lock, so none of them sees the session before it is stored.
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto hub, app.hub.lock());
    auto stored = session;
    auto earlier = hub->session_id;
    auto bound = spawn_hub_server(*hub, app.db, std::move(session));
    if (!bound.ok()) {
        // The earlier session's server has been stopped all the same, so
        // that session ends; nobody else's does.
        (void)end_our_session(db.conn(), earlier, started);
        return std::move(bound).take_error();
    }
    auto written = db::in_transaction(db.conn(), [&]() -> Result<Done> {
        // The new class replaces this program's earlier one, and any class
        // of the caller's school left live by a program that ended without
        // stopping it (this one serves the school's classes now); another
        // school's classes are never touched.
        HV_CHECK(db->execute("UPDATE class_sessions SET status = 'ended', ended_at = ?1 WHERE status = 'live'\n"
                             "AND (id = ?2 OR course_id IN (SELECT id FROM courses WHERE school_id = ?3))",
            { started, db::value_of(earlier), caller->school_id }));
        HV_CHECK(db->execute("INSERT INTO class_sessions (id, course_id, title, pin, status, started_at, created_at)\n"
                             "VALUES (?1, ?2, ?3, ?4, 'live', ?5, ?6)",
            { stored.session_id, stored.course_id, session_title, hub->pin->current(), started, started }));
        return Done {};
    });
    if (!written.ok()) {
        stop_hub_server(*hub);
        return std::move(written).take_error();
    }
    return answered_status(db.conn(), *caller, *hub);
}

Result<HubStatus> stop_class_hub(AppState& app)
{
    HV_TRY(auto user, hub_user(app));
    auto ended = now_rfc3339();
    std::optional<Caller> caller;
    {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto found, desktop_caller(app, db.conn(), std::move(user)));
        caller = std::move(found);
        std::optional<std::string> ours;
        {
            HV_TRY(auto hub, app.hub.lock());
            HV_CHECK(check_live_class_not_elsewhere(db.conn(), *caller, *hub));
            ours = hub->session_id;
        }
        HV_CHECK(end_our_session(db.conn(), ours, ended));
    }
    stop_video_room(app.video_room);
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto hub, app.hub.lock());
    stop_hub_server(*hub);
    return answered_status(db.conn(), *caller, *hub);
}

void write_json(json::Writer& w, HubCheckIn const& c)
{
    w.begin_object();
    json::field(w, "student_name", c.student_name);
    json::field(w, "joined_at", c.joined_at);
    json::field(w, "on_course_list", c.on_course_list);
    w.end_object();
}

Result<std::vector<HubCheckIn>> list_hub_check_ins(AppState& app, std::string const& session_id)
{
    HV_TRY(auto user, hub_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    auto course_id = check_session_access(db.conn(), caller, session_id);
    if (!course_id.ok())
        return std::vector<HubCheckIn> {};
    HV_TRY(auto roster, course_roster(db.conn(), course_id.value()));
    HV_TRY(auto rows, db->query("SELECT student_name, MIN(joined_at) FROM attendance WHERE session_id = ?1\n"
                                "GROUP BY student_name ORDER BY MIN(joined_at), student_name LIMIT ?2",
                          { session_id, std::int64_t(max_check_ins) }));
    std::vector<HubCheckIn> check_ins;
    check_ins.reserve(rows.size());
    for (auto const& r : rows) {
        auto name = r.text(0);
        bool listed = match_enrolled_pupil(roster, name).has_value();
        check_ins.push_back({ std::move(name), r.text(1), listed });
    }
    return check_ins;
}

void register_hub_commands(CommandTable& table)
{
    table.add("get_hub_status", get_hub_status);
    table.add("start_class_hub", start_class_hub, arg<StartHubInput>("input"));
    table.add("stop_class_hub", stop_class_hub);
    table.add("list_hub_check_ins", list_hub_check_ins, arg<std::string>("sessionId"));
}

} // namespace hv

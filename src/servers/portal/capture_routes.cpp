// Note capture from the browser: a teacher opens a capture session for a
// course and later files it as a handwritten material; the pad, which has
// no account, reads and writes the session through the two open routes,
// whose only key is the session id in the path (a random UUID that the
// teacher's routes hand out as the pad address).
#include "servers/portal/portal.h"

#include "features/content/capture.h"
#include "features/content/records.h"
#include "servers/portal/course_words.h"
#include "servers/portal/records.h"

namespace hv {

static Roles const staff = { Role::teacher, Role::admin };

// The open routes: no session looked at, the Database lock (a read
// connection beside it for the read), then the core.
template<class F>
static http::Response open_capture_route(PortalState const& state, F work)
{
    auto db = state.db.lock();
    if (!db.ok())
        return http::Response::json_error(500, "Database error");
    auto result = work(db->conn());
    db->unlock();
    return portal_result(std::move(result));
}

template<class F>
static http::Response open_capture_read(PortalState const& state, F work)
{
    auto db = state.db.read();
    if (!db.ok())
        return http::Response::json_error(500, "Database error");
    return portal_result(work(db->conn()));
}

static std::string session_of(http::Request const& request)
{
    return std::string(request.path_param("session_id").value_or(""));
}

void add_capture_routes(http::Router& r, PortalState const& state)
{
    r.route_json<CreateCaptureSessionInput>("POST", "/api/web/teacher/capture-session",
        [state](http::Request const& q, CreateCaptureSessionInput in) {
            return portal_route(state, q, staff, [&](db::Connection& conn, User user) -> Result<CaptureSession> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                HV_CHECK(teacher_course_access(conn, caller, in.course_id));
                return insert_capture_session(conn, in.course_id, caller.user.id, in.title, state.clock);
            });
        });
    r.get("/api/web/capture/{session_id}", [state](http::Request const& q) {
        return open_capture_read(state, [&](db::ReadConnection& conn) { return load_capture_session(conn, session_of(q)); });
    });
    // A whole drawing and its preview fit within the ordinary body limit,
    // set here so that no server default can raise it; the core bounds ink
    // and preview each again.
    http::RouteOptions ink;
    ink.body_limit = capture_body_limit;
    r.route_json<UpdateCaptureInkInput>("POST", "/api/web/capture/{session_id}",
        [state](http::Request const& q, UpdateCaptureInkInput in) {
            // The session written is the one the path names, whatever the body says.
            in.session_id = session_of(q);
            return open_capture_route(state, [&](db::Connection& conn) { return save_capture_ink(conn, in, state.clock); });
        },
        std::move(ink));
    r.route_json<OptionalTitleBody>("POST", "/api/web/teacher/capture/{session_id}/attach",
        [state](http::Request const& q, OptionalTitleBody in) {
            return portal_route(state, q, staff, [&](db::Connection& conn, User user) -> Result<CourseMaterial> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                HV_TRY(auto session, load_capture_session(conn, session_of(q)));
                HV_CHECK(teacher_course_access(conn, caller, session.course_id));
                return attach_capture_to_material(conn, session.id, in.title, state.clock);
            });
        });
}

} // namespace hv

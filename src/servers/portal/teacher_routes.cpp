// The teacher's routes under "/api/web/teacher/": the course list, the
// gradebook and grading, announcements and materials. Administrators may
// call them too and then reach every course of their school. Each is the
// gate, the course rule of `teacher_course_access`, and the core the desktop
// commands call.
#include "servers/portal/portal.h"

#include "features/assessment/gradebook.h"
#include "features/assessment/records.h"
#include "features/classroom/announcements.h"
#include "features/classroom/records.h"
#include "features/content/materials.h"
#include "features/content/records.h"
#include "features/courses/courses.h"
#include "features/courses/records.h"
#include "servers/portal/course_words.h"
#include "servers/portal/records.h"

namespace hv {

// Serves staff in three ways: the course list from a read connection, the gradebook and the
// announcements streamed from one, and the writes under the Database lock. The work turns the
// signed-in user into a `Caller`, which carries the school that the course checks and cores go by.
// A failed step ends the work early, and its failure becomes the answer. The two deletions build
// their responses themselves, to tell a failed check from a failed statement.
static Roles const staff = { Role::teacher, Role::admin };

// A teacher's own courses of their school; an administrator's, all of them.
static Result<std::vector<CourseRow>> teacher_course_list(db::ReadConnection& conn, Caller const& caller)
{
    if (is_org_admin(caller.user))
        return query_school_courses(conn, caller.school_id);
    // Whoever `is_org_admin` does not accept ends here, with the user's id narrowing the query.
    return query_school_courses(conn, caller.school_id, caller.user.id);
}

// A deletion's own statement failing is the server's fault, not the
// request's: "Database error", without the database's text, as an internal
// failure unless the database is only busy for now.
static http::Response deletion_answer(Result<Done> checked, std::function<Result<Done>()> const& remove)
{
    // A failed check keeps its own message and status, and `remove` is not called.
    if (!checked.ok())
        return http::error_answer(checked.failure());
    auto removed = remove();
    if (!removed.ok()) {
        // Even a `refused` from the statement becomes `internal` here, so it is not answered with
        // the 400 of a refusal.
        auto kind = removed.failure().kind == ErrorKind::unavailable ? ErrorKind::unavailable : ErrorKind::internal;
        return http::error_answer(Error { "Database error", kind });
    }
    return http::Response::empty(200);
}

// The handlers outlive this call, so each captures a copy of `state`. The work inside them may
// capture by reference, because the route helpers run it before they return.
void add_teacher_routes(http::Router& r, PortalState const& state)
{
    r.get("/api/web/teacher/courses", [state](http::Request const& q) {
        return portal_read_route(state, q, staff, [](db::ReadConnection& conn, User user) -> Result<std::vector<CourseRow>> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            return teacher_course_list(conn, caller);
        });
    });
    // A large course's gradebook runs to tens of MB: written as it is read.
    r.get_query<CourseIdQuery>("/api/web/teacher/gradebook", [state](http::Request const& q, CourseIdQuery query) {
        return portal_streamed_read_route(state, q, staff,
            [&](db::ReadConnection& conn, User user, json::Writer& w, json::PieceSink const& send) -> Result<Done> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // Checked before the writer is touched, so a caller without access causes no
                // gradebook to be read or written.
                HV_CHECK(teacher_course_access(conn, caller, query.course_id));
                return write_course_gradebook(conn, caller, query.course_id, state.temp_dir, w, send);
            });
    });
    r.route_json<SaveGradeInput>("POST", "/api/web/teacher/grade", [state](http::Request const& q, SaveGradeInput in) {
        return portal_route(state, q, staff, [&](db::Connection& conn, User user) -> Result<Done> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            // The course comes from the assignment's own row, so that the access check below
            // judges the course the grade will really belong to.
            HV_TRY(auto course_id, course_of_row(conn, "SELECT course_id FROM assignments WHERE id = ?1",
                                       in.assignment_id, "Assignment not found"));
            HV_CHECK(teacher_course_access(conn, caller, course_id));
            return save_grade(conn, caller, in);
        });
    });
    // A hundred announcements may each be long.
    r.get_query<CourseIdQuery>("/api/web/teacher/announcements", [state](http::Request const& q, CourseIdQuery query) {
        return portal_streamed_read_route(state, q, staff,
            [&](db::ReadConnection& conn, User user, json::Writer& w, json::PieceSink const& send) -> Result<Done> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // The course is part of the query, so access can be checked without looking up a
                // row first.
                HV_CHECK(teacher_course_access(conn, caller, query.course_id));
                return write_school_announcements(conn, caller, query.course_id, w, send);
            });
    });
    r.route_json<CreateAnnouncementInput>("POST", "/api/web/teacher/announcements",
        [state](http::Request const& q, CreateAnnouncementInput in) {
            return portal_route(state, q, staff, [&](db::Connection& conn, User user) -> Result<Announcement> {
                // Only an administrator posts to everyone.
                if (!in.course_id && !is_org_admin(user))
                    return Error { "Course is required", ErrorKind::refused };
                // This moves `user` away, so the administrator test above has to come before it.
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // Without a course there is nothing to check here: the test above has let just an
                // administrator through.
                if (in.course_id)
                    HV_CHECK(teacher_course_access(conn, caller, *in.course_id));
                return insert_announcement(conn, in, caller.user.id);
            });
        });
    r.route_json<AnnouncementIdBody>("POST", "/api/web/teacher/announcements/delete",
        [state](http::Request const& q, AnnouncementIdBody in) {
            // This work returns a finished Response, which `portal_result` passes on as it is. It
            // therefore tests the caller by hand, where the other routes return an Error through
            // `HV_TRY`.
            return portal_route(state, q, staff, [&](db::Connection& conn, User user) {
                auto caller = portal_caller(conn, std::move(user));
                if (!caller.ok())
                    return http::error_answer(caller.failure());
                // The check is an argument, so it has run before `deletion_answer` starts. Both it
                // and the removal happen under the one Database lock, and no other holder of that
                // lock can come between them.
                return deletion_answer(check_announcement_deletion(conn, caller.value(), in.id),
                    [&] { return remove_announcement(conn, in.id); });
            });
        });
    r.route_json<CreateMaterialInput>("POST", "/api/web/teacher/materials",
        [state](http::Request const& q, CreateMaterialInput in) {
            return portal_route(state, q, staff, [&](db::Connection& conn, User user) -> Result<CourseMaterial> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // The material has no row yet, so the course named in the body is the one judged.
                HV_CHECK(teacher_course_access(conn, caller, in.course_id));
                return create_material(conn, caller, in, state.clock);
            });
        });
    r.route_json<MaterialIdBody>("POST", "/api/web/teacher/materials/delete",
        [state](http::Request const& q, MaterialIdBody in) {
            return portal_route(state, q, staff, [&](db::Connection& conn, User user) {
                // A lambda called on the spot: its Result return type lets `HV_TRY` and `HV_CHECK`
                // leave early, which the outer work, answering a Response, could not do. It hands
                // back the caller for the deletion.
                auto checked = [&]() -> Result<Caller> {
                    HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                    // As with grades, the course is read from the row that the id names.
                    HV_TRY(auto course_id, course_of_row(conn, "SELECT course_id FROM course_materials WHERE id = ?1",
                                               in.material_id, "Material not found"));
                    HV_CHECK(teacher_course_access(conn, caller, course_id));
                    return caller;
                }();
                // Tested here and not left to `deletion_answer`, because the removal below needs
                // the caller's value.
                if (!checked.ok())
                    return http::error_answer(checked.failure());
                // The checks have passed by now, so `Done {}` stands for them and the removal runs
                // at once.
                return deletion_answer(Done {}, [&] { return delete_material(conn, checked.value(), in.material_id); });
            });
        });
}

} // namespace hv

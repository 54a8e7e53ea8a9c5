// The administrator's routes under "/api/web/admin/": the school's counts,
// users, courses, pupils and enrolments, and the public addresses. Each is
// the gate for "admin", the administrator's first school, and the core the
// desktop commands call.
#include "servers/portal/portal.h"

#include "features/accounts/accounts.h"
#include "features/accounts/records.h"
#include "features/courses/courses.h"
#include "features/courses/dashboard.h"
#include "features/courses/enrollments.h"
#include "features/courses/records.h"
#include "features/settings/public_urls.h"
#include "servers/portal/course_words.h"
#include "servers/portal/records.h"

namespace hv {

// Connects the administrator's pages to the account, course, enrolment and settings functions.
// Reads go through `portal_read_route` with a read connection and most writes through
// `portal_route` with a full one; in both, the body first turns the signed-in user into a caller
// with `portal_caller`, then hands that caller to the core function. Creating a user takes its own
// path, since its password hashing runs as separate work and the answer comes later. Where a
// request names a course or an enrolment, the course is checked against the caller's school before
// the core function runs.
static Roles const admin_only = { Role::admin };

// A new account: the password is hashed on the pool, then the account is
// stored under the Database lock, taken there.
static http::Response create_user_route(PortalState const& state, http::Request const& request, CreateUserInput input)
{
    // The gate yields either a finished refusal or the user, so the refusal has to be returned
    // before the `std::get<User>` below, which would throw on the other alternative.
    auto gate = require_portal_role(state, request, admin_only);
    if (auto* refusal = std::get_if<http::Response>(&gate))
        return std::move(*refusal);
    auto user = std::get<User>(std::move(gate));
    // The work is accounted to the address and the account together. This copies `user.id`, so it
    // must come before `user` is moved into the lambda below.
    http::FairClient client { throttle_key(request.peer_address), user.id };
    return http::Response::later([state, client = std::move(client), user = std::move(user), input](http::Reply reply) {
        // The job holds its own copies of the database handle, user, input and reply, so it does
        // not depend on this lambda's captures still being alive when it runs. Every path through
        // it replies once and then ends.
        auto job = [db = state.db, user, input, reply](http::FairShare::Place&) {
            // Hashing comes before the lock, so that this slow step does not keep other requests
            // from the database, and a password that is refused never takes the lock.
            auto hash = hash_new_password(input);
            if (!hash.ok())
                return reply(http::error_answer(hash.failure()));
            auto guard = db.lock();
            if (!guard.ok())
                return reply(http::Response::json_error(500, "Database error"));
            // `HV_TRY` returns from the function around it on failure. The inner lambda gives it
            // one that returns a `Result`, so the job can still unlock and reply when the caller
            // cannot be resolved.
            auto created = [&]() -> Result<User> {
                HV_TRY(auto caller, portal_caller(guard->conn(), user));
                // The school comes from the caller and not from the input, so the request cannot
                // choose where the account is stored.
                return create_user_record(guard->conn(), caller.school_id, input, hash.value());
            }();
            // The outcome is already held in `created`, so the lock is given up before the answer
            // is built and sent.
            guard->unlock();
            if (!created.ok())
                return reply(http::error_answer(created.failure()));
            reply(portal_answer(created.value()));
        };
        // The second callback has its own copy of `reply`, because the job, which holds the other,
        // has been moved away.
        run_password_work(state, client, std::move(job),
            [reply] { reply(http::Response::json_error(503, "Too many requests at once; try again in a moment")); });
    });
}

void add_admin_routes(http::Router& r, PortalState const& state)
{
    // Handlers capture `state` by value, so they do not rely on the caller's reference outliving
    // this function.
    r.get("/api/web/admin/dashboard", [state](http::Request const& q) {
        return portal_read_route(state, q, admin_only, [](db::ReadConnection& conn, User user) -> Result<DashboardStats> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            return get_dashboard_stats(conn, caller);
        });
    });
    r.get("/api/web/admin/users", [state](http::Request const& q) {
        return portal_read_route(state, q, admin_only, [](db::ReadConnection& conn, User user) -> Result<std::vector<User>> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            return list_users(conn, caller);
        });
    });
    r.route_json<CreateUserInput>("POST", "/api/web/admin/users", [state](http::Request const& q, CreateUserInput in) {
        return create_user_route(state, q, std::move(in));
    });
    r.get("/api/web/admin/courses", [state](http::Request const& q) {
        return portal_read_route(state, q, admin_only, [](db::ReadConnection& conn, User user) -> Result<std::vector<CourseRow>> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            return list_courses(conn, caller);
        });
    });
    r.route_json<CreateCourseInput>("POST", "/api/web/admin/courses",
        [state](http::Request const& q, CreateCourseInput in) {
            // The body borrows `in` by reference, so it must run before this handler returns.
            // Deferring it, as user creation does, would need a copy.
            return portal_route(state, q, admin_only, [&](db::Connection& conn, User user) -> Result<CourseRow> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                return create_course(conn, caller, in);
            });
        });
    r.get("/api/web/admin/students", [state](http::Request const& q) {
        return portal_read_route(state, q, admin_only, [](db::ReadConnection& conn, User user) -> Result<std::vector<User>> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            return list_students(conn, caller);
        });
    });
    r.get_query<CourseIdQuery>("/api/web/admin/enrollments", [state](http::Request const& q, CourseIdQuery query) {
        return portal_read_route(state, q, admin_only,
            [&](db::ReadConnection& conn, User user) -> Result<std::vector<EnrollmentRow>> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // The course id comes from the client. A failed check returns from the body at
                // once, so the list is never read for that course.
                HV_CHECK(admin_course_in_school(conn, caller, query.course_id));
                return list_enrollments(conn, caller, query.course_id);
            });
    });
    r.route_json<EnrollStudentInput>("POST", "/api/web/admin/enrollments",
        [state](http::Request const& q, EnrollStudentInput in) {
            return portal_route(state, q, admin_only, [&](db::Connection& conn, User user) -> Result<EnrollmentRow> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // This has to precede the enrolment: placed after it, a refusal would come when
                // the row had already been written.
                HV_CHECK(admin_course_in_school(conn, caller, in.course_id));
                return enroll_student(conn, caller, in);
            });
        });
    r.route_json<EnrollmentIdBody>("POST", "/api/web/admin/enrollments/unenroll",
        [state](http::Request const& q, EnrollmentIdBody in) {
            return portal_route(state, q, admin_only, [&](db::Connection& conn, User user) -> Result<Done> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // The body names only the enrolment, so its course is looked up first. For an
                // enrolment "e1" in course "c7", the query gives "c7", that course is checked
                // against the school, and only then is "e1" ended. An unknown id stops here with
                // "Enrollment not found".
                HV_TRY(auto course_id, course_of_row(conn, "SELECT course_id FROM enrollments WHERE id = ?1",
                                           in.enrollment_id, "Enrollment not found"));
                HV_CHECK(admin_course_in_school(conn, caller, course_id));
                return unenroll_student(conn, caller, in.enrollment_id);
            });
        });
    // The public addresses are the installation's, so only an administrator
    // of one of its schools shows or changes them.
    r.get("/api/web/admin/settings", [state](http::Request const& q) {
        return portal_read_route(state, q, admin_only, [](db::ReadConnection& conn, User user) -> Result<PortalAdminSettings> {
            // Only the success of `portal_caller` matters here; the caller itself is dropped, as
            // the settings are not read per school.
            HV_CHECK(portal_caller(conn, std::move(user)));
            return read_portal_settings(conn);
        });
    });
    r.route_json<SaveAdminSettingsInput>("POST", "/api/web/admin/settings",
        [state](http::Request const& q, SaveAdminSettingsInput in) {
            return portal_route(state, q, admin_only, [&](db::Connection& conn, User user) -> Result<PortalAdminSettings> {
                HV_CHECK(portal_caller(conn, std::move(user)));
                // The save returns the same record type as the read above, so the page gets the
                // settings back without a second request.
                return save_public_addresses(conn, in.public_base_url, in.public_hub_path);
            });
        });
}

} // namespace hv

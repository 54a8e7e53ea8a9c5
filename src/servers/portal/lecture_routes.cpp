// The lecture lists of teachers and pupils, the pupil's mark of a finished
// AI lab, and the AI-lab configuration, over the cores of the desktop's
// lecture and lab commands.
#include "servers/portal/portal.h"

#include "features/content/ai_labs.h"
#include "features/content/lectures.h"
#include "features/courses/records.h"
#include "servers/portal/course_words.h"
#include "servers/portal/records.h"

namespace hv {

// Registers four JSON routes, each of which names the roles it admits and does its work in a
// callback given a connection and the signed-in user. The two lecture lists share one loader and
// differ in the course check before it and in whether a pupil's id is passed. Marking a lab done
// takes the writing connection, while the other three read.
void add_lecture_routes(http::Router& r, PortalState const& state)
{
    // Each handler captures its own copy of the state, so it does not depend on the reference
    // passed in once this function has returned.
    r.route_json<LabCompleteBody>("POST", "/api/web/student/lab-complete",
        [state](http::Request const& q, LabCompleteBody in) {
            return portal_route(state, q, { Role::student }, [&](db::Connection& conn, User user) -> Result<LabCompletion> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // The body supplies only the material; whose completion it is comes from the
                // session's user.
                return record_lab_completion(conn, caller, in.material_id, state.clock);
            });
        });
    r.get("/api/web/tessivo/config", [state](http::Request const& q) {
        // Any of the four roles will do, and no caller is built, so the answer does not depend on
        // a school.
        return portal_read_route(state, q, { Role::student, Role::parent, Role::teacher, Role::admin },
            [](db::ReadConnection& conn, User) -> Result<AiLabConfig> { return load_ai_lab_config(conn); });
    });
    r.get_query<CourseIdQuery>("/api/web/student/lectures", [state](http::Request const& q, CourseIdQuery query) {
        return portal_read_route(state, q, { Role::student },
            [&](db::ReadConnection& conn, User user) -> Result<std::vector<LectureEntry>> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                // Must stay ahead of the load, which is given only ids and not the caller's role
                // or school.
                HV_CHECK(student_course_access(conn, caller, query.course_id));
                return load_course_lectures(conn, query.course_id, caller.user.id);
            });
    });
    r.get_query<CourseIdQuery>("/api/web/teacher/lectures", [state](http::Request const& q, CourseIdQuery query) {
        return portal_read_route(state, q, { Role::teacher, Role::admin },
            [&](db::ReadConnection& conn, User user) -> Result<std::vector<LectureEntry>> {
                HV_TRY(auto caller, portal_caller(conn, std::move(user)));
                HV_CHECK(teacher_course_access(conn, caller, query.course_id));
                // No pupil is named, since the list is asked for by staff and not for one pupil's
                // own view.
                return load_course_lectures(conn, query.course_id, std::nullopt);
            });
    });
}

} // namespace hv

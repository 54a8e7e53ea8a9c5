// The pupil's dashboard and the parent's overview and grade list: read-only
// routes whose every input is the signed-in user. The pupil's works in
// their first school by name; the parent's follow the parent's own links to
// children, whatever schools anyone belongs to.
#include "servers/portal/portal.h"

#include "features/courses/student.h"
#include "features/parents/parents.h"

namespace hv {

// A parent reads only their own children, which needs no school.
static Caller parent_caller(User user)
{
    return Caller { std::move(user), {} };
}

void add_family_routes(http::Router& r, PortalState const& state)
{
    r.get("/api/web/student/dashboard", [state](http::Request const& q) {
        return portal_read_route(state, q, { Role::student }, [](db::ReadConnection& conn, User user) -> Result<StudentDashboard> {
            HV_TRY(auto caller, portal_caller(conn, std::move(user)));
            return get_student_dashboard(conn, caller);
        });
    });
    r.get("/api/web/parent/dashboard", [state](http::Request const& q) {
        return portal_read_route(state, q, { Role::parent },
            [](db::ReadConnection& conn, User user) -> Result<std::vector<ParentChildSummary>> {
                auto caller = parent_caller(std::move(user));
                return build_parent_children_summary(conn, caller, caller.user.id);
            });
    });
    r.get("/api/web/parent/grades", [state](http::Request const& q) {
        return portal_read_route(state, q, { Role::parent },
            [](db::ReadConnection& conn, User user) -> Result<std::vector<ParentGradeRow>> {
                auto caller = parent_caller(std::move(user));
                return list_parent_grades(conn, caller, caller.user.id);
            });
    });
}

} // namespace hv

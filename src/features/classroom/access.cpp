// Who is on a course's list of pupils, and whose the live class is.
#include "features/classroom/access.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/database.h"

namespace hv {

// Reads a course's active pupils, matches a typed name against them, and decides whether a running
// class belongs to the caller's school. Name matching compares keys from one function, so the
// stored and the typed name are always normalised alike. The school check turns the hub state and
// the course's stored school into a verdict, which the last function turns into a refusal.
Result<std::vector<EnrolledPupil>> course_roster(db::ReadConnection& conn, std::string const& course_id)
{
    HV_TRY(auto rows, conn.query("SELECT u.id, u.name FROM users u JOIN enrollments e ON e.student_id = u.id\n"
                                 "WHERE e.course_id = ?1 AND e.status = 'active' AND u.role = 'student'\n"
                                 "ORDER BY u.name COLLATE NOCASE",
                          { course_id }));
    std::vector<EnrolledPupil> roster;
    roster.reserve(rows.size());
    for (auto const& r : rows)
        roster.push_back({ r.text(0), r.text(1) });
    return roster;
}

std::string pupil_name_key(std::string_view name) { return lower_unicode(trim(name)); }

std::optional<EnrolledPupil> match_enrolled_pupil(std::vector<EnrolledPupil> const& roster, std::string_view typed)
{
    // A blank name has an empty key and is turned away here; otherwise it would match a pupil
    // whose stored name is blank.
    auto wanted = pupil_name_key(typed);
    if (wanted.empty())
        return std::nullopt;
    // When two pupils share a key, the earlier one in the roster wins, with no sign that the name
    // was ambiguous.
    for (auto const& pupil : roster) {
        if (pupil_name_key(pupil.name) == wanted)
            return pupil;
    }
    return std::nullopt;
}

Result<std::optional<EnrolledPupil>> find_enrolled_pupil(db::Connection& conn, std::string const& course_id,
    std::string_view typed)
{
    HV_TRY(auto roster, course_roster(conn, course_id));
    return match_enrolled_pupil(roster, typed);
}

Result<LiveClass> live_class_for(db::Connection& conn, Caller const& caller, HubState const& hub)
{
    // This test comes before the query because `course_id` is dereferenced there.
    if (!hub.running || !hub.course_id)
        return LiveClass::none;
    // A class whose course has gone, or has no school, is no other school's:
    // any member of staff may end it.
    HV_TRY(auto row, conn.query_row("SELECT school_id FROM courses WHERE id = ?1", { *hub.course_id }));
    // The order of the tests matters: the row must exist before its column is looked at, and a
    // null school is settled before its text is compared.
    if (!row || row->is_null(0) || row->text(0) == caller.school_id)
        return LiveClass::callers;
    return LiveClass::another_school;
}

Result<Done> check_live_class_not_elsewhere(db::Connection& conn, Caller const& caller, HubState const& hub)
{
    HV_TRY(auto live, live_class_for(conn, caller, hub));
    // Only `another_school` refuses; with no live class the check passes, so a first start is not
    // blocked.
    if (live == LiveClass::another_school)
        return Error { "Access denied", ErrorKind::denied };
    return Done {};
}

} // namespace hv

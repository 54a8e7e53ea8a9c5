// Who may reach what: the school of an object, the course rule, the list of
// pupils, the live class and the announcement rule.
#include "app/access.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/database.h"

namespace hv {

// Whether the pupil (?2) is actively enrolled in the course (?1).
static constexpr char const* active_enrolment
    = "EXISTS (SELECT 1 FROM enrollments WHERE course_id = ?1 AND student_id = ?2 AND status = 'active')";

// Each finds the object's id (?1) in the caller's school (?2), an
// assignment with its course's id; a course is the course rule's, a user
// the membership's.
static char const* lookup(SchoolObject object)
{
    // Course and user fall through to the query without rows; in_school answers for those two
    // before it comes here.
    switch (object) {
    case SchoolObject::course:
    case SchoolObject::user:
        break;
    case SchoolObject::assignment:
        // The one query here whose column is used: check_assignment_in_school returns it, while
        // in_school looks only at whether there is a row.
        return "SELECT a.course_id FROM assignments a JOIN courses c ON c.id = a.course_id\n"
               "WHERE a.id = ?1 AND c.school_id = ?2";
    case SchoolObject::submission:
        return "SELECT 1 FROM assignment_submissions sub\n"
               "JOIN assignments a ON a.id = sub.assignment_id\n"
               "JOIN courses c ON c.id = a.course_id\n"
               "WHERE sub.id = ?1 AND c.school_id = ?2";
    case SchoolObject::enrollment:
        return "SELECT 1 FROM enrollments e JOIN courses c ON c.id = e.course_id WHERE e.id = ?1 AND c.school_id = ?2";
    }
    // Finds nothing, so an object without a query of its own counts as outside the school.
    return "SELECT 1 WHERE 0";
}

// False both for an object that does not exist and for one of another school; the caller cannot
// tell which. A database failure is an error, not false.
Result<bool> in_school(db::ReadConnection& conn, Caller const& caller, SchoolObject object, std::string const& id)
{
    if (object == SchoolObject::course) {
        HV_TRY(auto denial, course_denial(conn, caller, id, CourseReach::school_member));
        // course_denial returns a reason to refuse, so an empty one means the course is within
        // reach.
        return !denial;
    }
    if (object == SchoolObject::user)
        return is_school_member(conn, id, caller.school_id);
    HV_TRY(auto row, conn.query_row(lookup(object), { id, caller.school_id }));
    return row.has_value();
}

// Asks for the pair of user and school: a member of some other school only gives false.
Result<bool> is_school_member(db::ReadConnection& conn, std::string const& user_id, std::string const& school_id)
{
    HV_TRY(auto row, conn.query_row("SELECT 1 FROM school_members WHERE user_id = ?1 AND school_id = ?2",
                         { user_id, school_id }));
    return row.has_value();
}

static Error not_found(char const* missing) { return Error { missing, ErrorKind::not_found }; }

// Turns the "no" of in_school into a not_found error with the words in `missing`.
static Result<Done> check(db::ReadConnection& conn, Caller const& caller, SchoolObject object, std::string const& id,
    char const* missing)
{
    HV_TRY(bool found, in_school(conn, caller, object, id));
    if (!found)
        return not_found(missing);
    return Done {};
}

Result<Done> check_course_in_school(db::ReadConnection& conn, Caller const& caller, std::string const& course_id,
    char const* missing)
{
    // With this reach judge can refuse only with no_course or other_school; role and enrolment
    // play no part.
    return check_course(conn, caller, course_id, CourseReach::school_member, hidden(missing));
}

Result<CourseHeading> find_course_in_school(db::ReadConnection& conn, Caller const& caller,
    std::string const& course_id, char const* missing)
{
    // Must come before the read below, which looks the course up by id alone and does not ask for
    // its school.
    HV_CHECK(check_course_in_school(conn, caller, course_id, missing));
    HV_TRY(auto row, conn.query_row("SELECT title, code FROM courses WHERE id = ?1", { course_id }));
    if (!row)
        return not_found(missing);
    return CourseHeading { row->text(0), row->text(1) };
}

// Checks the school and returns the id of the assignment's course from the same row, so a caller
// can go on to a course check without another lookup.
Result<std::string> check_assignment_in_school(db::ReadConnection& conn, Caller const& caller,
    std::string const& assignment_id, char const* missing)
{
    HV_TRY(auto row, conn.query_row(lookup(SchoolObject::assignment), { assignment_id, caller.school_id }));
    if (!row)
        return not_found(missing);
    return row->text(0);
}

// Works like check_assignment_in_school, with a query of its own because quizzes are not among the
// objects of lookup. A quiz of another school gets the same "Quiz not found" as a missing one.
Result<std::string> check_quiz_in_school(db::ReadConnection& conn, Caller const& caller, std::string const& quiz_id)
{
    HV_TRY(auto row, conn.query_row("SELECT q.course_id FROM quizzes q JOIN courses c ON c.id = q.course_id\n"
                                    "WHERE q.id = ?1 AND c.school_id = ?2",
                         { quiz_id, caller.school_id }));
    if (!row)
        return not_found("Quiz not found");
    return row->text(0);
}

Result<Done> check_user_in_school(db::ReadConnection& conn, Caller const& caller, std::string const& user_id,
    char const* missing)
{
    return check(conn, caller, SchoolObject::user, user_id, missing);
}

Result<Done> check_submission_in_school(db::ReadConnection& conn, Caller const& caller, std::string const& submission_id)
{
    return check(conn, caller, SchoolObject::submission, submission_id, "Submission not found");
}

// What the course rule says of a course, from what one read found of it.
struct CourseFacts {
    std::optional<std::string> school_id; // none: no such course, or none of a school
    // None when the course has no teacher; that equals no user's id, so judge then lets no teacher
    // through as its own.
    std::optional<std::string> teacher_id;
    bool caller_enrolled = false;
};

// Decides from the facts alone, without the database; an empty result means allowed. The school is
// settled before the reach, so an organisation admin is still refused with other_school for a
// course elsewhere.
static std::optional<CourseDenial> judge(CourseFacts const& course, Caller const& caller, CourseReach reach)
{
    if (!course.school_id)
        return CourseDenial::no_course;
    if (*course.school_id != caller.school_id)
        return CourseDenial::other_school;
    switch (reach) {
    case CourseReach::school_member:
        return std::nullopt;
    case CourseReach::school_staff:
        // Only a student needs an active enrolment here; any other role passes once the school
        // matches.
        if (caller.user.role == Role::student && !course.caller_enrolled)
            return CourseDenial::not_enrolled;
        return std::nullopt;
    case CourseReach::teaching_staff:
        // Comes before the teacher test, so an admin need not be the course's teacher.
        if (is_org_admin(caller.user))
            return std::nullopt;
        if (caller.user.role == Role::teacher && course.teacher_id == caller.user.id)
            return std::nullopt;
        return CourseDenial::not_teacher;
    case CourseReach::enrolled_pupil:
        // Asked whatever the role: a teacher or an admin without an active enrolment is refused as
        // well.
        if (!course.caller_enrolled)
            return CourseDenial::not_enrolled;
        return std::nullopt;
    }
    return CourseDenial::no_course;
}

// Gathers the facts in one read and leaves the decision to judge. The order of the values matters:
// active_enrolment takes the course as ?1 and the pupil, here the caller, as ?2.
Result<std::optional<CourseDenial>> course_denial(db::ReadConnection& conn, Caller const& caller,
    std::string const& course_id, CourseReach reach)
{
    HV_TRY(auto row, conn.query_row(std::string("SELECT school_id, teacher_id, ") + active_enrolment
                                        + " FROM courses WHERE id = ?1",
                         { course_id, caller.user.id }));
    // A course without a school is no school's: nobody reaches it.
    CourseFacts course;
    // Without a row the facts keep their defaults, and the empty school_id makes judge answer
    // no_course.
    if (row)
        course = { row->opt_text(0), row->opt_text(1), row->integer(2) != 0 };
    return judge(course, caller, reach);
}

Error refusal_of(CourseDenial denial, CourseWords const& words)
{
    // The lambda names a reference as its return type, so the chosen Refusal is read in place in
    // `words` and not copied.
    auto const& r = [&]() -> Refusal const& {
        switch (denial) {
        case CourseDenial::no_course:
            return words.no_course;
        case CourseDenial::other_school:
            return words.other_school;
        case CourseDenial::not_teacher:
            return words.not_teacher;
        case CourseDenial::not_enrolled:
            return words.not_enrolled;
        }
        return words.no_course;
    }();
    return Error { r.text, r.kind };
}

Result<Done> check_course(db::ReadConnection& conn, Caller const& caller, std::string const& course_id, CourseReach reach,
    CourseWords const& words)
{
    HV_TRY(auto denial, course_denial(conn, caller, course_id, reach));
    if (denial)
        return refusal_of(*denial, words);
    return Done {};
}

// For a student this asks for an active enrolment; for other roles the right school is enough.
Result<Done> check_course_access(db::ReadConnection& conn, Caller const& caller, std::string const& course_id,
    char const* missing)
{
    return check_course(conn, caller, course_id, CourseReach::school_staff, hidden(missing));
}

Result<bool> is_actively_enrolled(db::ReadConnection& conn, std::string const& course_id, std::string const& student_id)
{
    HV_TRY(auto row, conn.query_row(std::string("SELECT ") + active_enrolment, { course_id, student_id }));
    // SELECT EXISTS gives a row either way, holding 0 or 1, so the value has to be read; a row
    // alone proves nothing.
    return row && row->integer(0) != 0;
}

// Leaves out enrolments that are not active and users whose role is not student. The order matters
// beyond display, since match_enrolled_pupil takes the first match.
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

// Both sides of a comparison must go through this: " Ana " and "ANA" both become "ana".
std::string pupil_name_key(std::string_view name) { return lower_unicode(trim(name)); }

// Compares whole names by their key, never parts of them. If two pupils share a key, the one
// earlier in the roster is returned.
std::optional<EnrolledPupil> match_enrolled_pupil(std::vector<EnrolledPupil> const& roster, std::string_view typed)
{
    auto wanted = pupil_name_key(typed);
    // Blank input stops here; otherwise it would match a pupil whose stored name is blank.
    if (wanted.empty())
        return std::nullopt;
    for (auto const& pupil : roster) {
        if (pupil_name_key(pupil.name) == wanted)
            return pupil;
    }
    return std::nullopt;
}

Result<std::optional<EnrolledPupil>> find_enrolled_pupil(db::ReadConnection& conn, std::string const& course_id,
    std::string_view typed)
{
    HV_TRY(auto roster, course_roster(conn, course_id));
    return match_enrolled_pupil(roster, typed);
}

Result<LiveClass> live_class_for(db::ReadConnection& conn, Caller const& caller, HubState const& hub)
{
    if (!hub.running || !hub.course_id)
        return LiveClass::none;
    // A class whose course has gone, or has no school, is no other school's:
    // any member of staff may end it.
    HV_TRY(auto row, conn.query_row("SELECT school_id FROM courses WHERE id = ?1", { *hub.course_id }));
    // The order keeps text(0) from being read when the row is missing or its school is null.
    if (!row || row->is_null(0) || row->text(0) == caller.school_id)
        return LiveClass::callers;
    return LiveClass::another_school;
}

// Lets the caller pass when no class is live as well as when the class counts as the caller's.
Result<Done> check_live_class_not_elsewhere(db::ReadConnection& conn, Caller const& caller, HubState const& hub)
{
    HV_TRY(auto live, live_class_for(conn, caller, hub));
    if (live == LiveClass::another_school)
        return Error { "Access denied", ErrorKind::denied };
    return Done {};
}

// A refusal is a verdict, not an error; errors are left for failed reads. A default
// AnnouncementVerdict means that deletion is allowed.
Result<AnnouncementVerdict> announcement_deletion(db::ReadConnection& conn, Caller const& caller,
    std::string const& announcement_id)
{
    HV_TRY(auto row, conn.query_row("SELECT course_id, author_id FROM announcements WHERE id = ?1", { announcement_id }));
    if (!row)
        return AnnouncementVerdict { AnnouncementDenial::no_announcement, {} };
    auto course_id = row->opt_text(0);
    if (!course_id) {
        if (is_org_admin(caller.user))
            return AnnouncementVerdict {};
        return AnnouncementVerdict { AnnouncementDenial::general, {} };
    }
    // For an announcement of a course the caller must first pass as teaching staff; the reason for
    // a refusal travels along in the verdict.
    HV_TRY(auto denial, course_denial(conn, caller, *course_id, CourseReach::teaching_staff));
    if (denial)
        return AnnouncementVerdict { AnnouncementDenial::course, denial };
    // A teacher of the course must also have written the announcement. One without an author
    // differs from every id, so a teacher is refused there too.
    if (caller.user.role == Role::teacher && row->opt_text(1) != caller.user.id)
        return AnnouncementVerdict { AnnouncementDenial::not_author, {} };
    return AnnouncementVerdict {};
}

} // namespace hv

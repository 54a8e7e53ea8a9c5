// Parent links, the parent dashboard and grades, the digest page, and their
// commands.
#include "features/parents/parents.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/html.h"
#include "base/uuid.h"
#include "features/courses/student.h"
#include "json/json.h"

#include <charconv>
#include <cstdio>

namespace hv {

// Links pupils to parents and reads those links back as a dashboard, a list of grades and an HTML
// digest. The desktop commands go through run_desktop_core with the roles they admit; the reading
// cores then ask may_read_parent about the particular parent before they query.
// load_parent_children and render_parent_digest make no such check, so whoever calls them must
// have settled access first. The dashboard and the digest both take their averages from
// load_parent_children, which keeps the two in agreement.
void write_json(json::Writer& w, ChildCourseSummary const& c)
{
    w.begin_object();
    json::field(w, "course_id", c.course_id);
    json::field(w, "course_title", c.course_title);
    json::field(w, "average_percent", c.average_percent);
    json::field(w, "assignment_count", c.assignment_count);
    w.end_object();
}

void write_json(json::Writer& w, ParentChildSummary const& s)
{
    w.begin_object();
    json::field(w, "student_id", s.student_id);
    json::field(w, "student_name", s.student_name);
    json::field(w, "courses", s.courses);
    w.end_object();
}

void write_json(json::Writer& w, ParentGradeRow const& r)
{
    w.begin_object();
    json::field(w, "student_id", r.student_id);
    json::field(w, "student_name", r.student_name);
    json::field(w, "course_title", r.course_title);
    json::field(w, "assignment_id", r.assignment_id);
    json::field(w, "assignment_title", r.assignment_title);
    json::field(w, "points", r.points);
    json::field(w, "max_points", r.max_points);
    json::field(w, "feedback", r.feedback);
    json::field(w, "graded_at", r.graded_at);
    // No key is passed here, unlike the fields above: the helper writes the rubric field whole,
    // its name included.
    write_rubric_scores_field_text(w, r.rubric_scores);
    w.end_object();
}

// The name goes out as stored while `html` already carries its escaped form, so a reader that puts
// `parent_name` into markup has to escape it itself.
void write_json(json::Writer& w, ParentDigest const& d)
{
    w.begin_object();
    json::field(w, "parent_name", d.parent_name);
    json::field(w, "generated_at", d.generated_at);
    json::field(w, "html", d.html);
    w.end_object();
}

// Refusal takes two forms: an error when the role or a parent's own id rules the caller out, and
// false when in_school does not find the parent in the caller's school. Callers must handle both,
// since a successful Result may still hold false.
Result<bool> may_read_parent(db::ReadConnection& conn, Caller const& caller, std::string const& parent_id)
{
    if (caller.user.role == Role::parent) {
        // A parent is judged by id alone, without a query, so this branch never yields false.
        if (caller.user.id != parent_id)
            return Error { "Access denied", ErrorKind::denied };
        return true;
    }
    if (!has_role(caller.user, { Role::admin, Role::teacher }))
        return Error { "Access denied", ErrorKind::denied };
    return in_school(conn, caller, SchoolObject::user, parent_id);
}

Result<Done> link_parent_student(db::Connection& conn, Caller const& caller, LinkParentInput const& input)
{
    // Both checks run before the insert, so a refused parent or pupil leaves no row behind.
    // `missing_reference` makes the refusal read like that of an id that does not exist.
    HV_CHECK(check_user_in_school(conn, caller, input.parent_id, missing_reference));
    HV_CHECK(check_user_in_school(conn, caller, input.student_id, missing_reference));
    // Linking a pair twice succeeds both times: on the conflict the new uuid and timestamp are
    // dropped and the first row keeps its own. This relies on a unique constraint over (parent_id,
    // student_id).
    HV_CHECK(conn.execute("INSERT INTO parent_links (id, parent_id, student_id, created_at)\n"
                          "VALUES (?1, ?2, ?3, ?4)\n"
                          "ON CONFLICT(parent_id, student_id) DO NOTHING",
        { new_uuid(), input.parent_id, input.student_id, now_rfc3339() }));
    return Done {};
}

// The dashboard of any parent id, for the callers that have decided who may
// read it.
static Result<std::vector<ParentChildSummary>> load_parent_children(db::ReadConnection& conn, std::string const& parent_id)
{
    // Works in three levels: one query for the pupils, one per pupil for the active courses and
    // one per course for the figures. An error at any level abandons the whole list, so a partial
    // dashboard is never returned. An id without links gives an empty list.
    HV_TRY(auto pupils, conn.query("SELECT u.id, u.name FROM parent_links pl\n"
                                   "JOIN users u ON u.id = pl.student_id\n"
                                   "WHERE pl.parent_id = ?1",
                            { parent_id }));
    std::vector<ParentChildSummary> list;
    list.reserve(pupils.size());
    for (auto const& p : pupils) {
        ParentChildSummary child { p.text(0), p.text(1), {} };
        HV_TRY(auto courses, conn.query("SELECT c.id, c.title FROM enrollments e\n"
                                        "JOIN courses c ON c.id = e.course_id\n"
                                        "WHERE e.student_id = ?1 AND e.status = 'active'",
                                 { child.student_id }));
        for (auto const& c : courses) {
            // The CASE has no ELSE, so ungraded work and work with no positive maximum become
            // NULL, which AVG leaves out, while COUNT still includes them. Real-valued grades of 8
            // out of 10 and 15 out of 20 beside one ungraded assignment give (80 + 75) / 2 = 77.5
            // and a count of 3. It is a mean of percentages, not weighted by points.
            HV_TRY(auto stats, conn.query_row("SELECT COUNT(a.id),\n"
                                              "AVG(CASE WHEN g.points IS NOT NULL AND a.max_points > 0\n"
                                              "THEN (g.points / a.max_points) * 100 END)\n"
                                              "FROM assignments a\n"
                                              "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = ?2\n"
                                              "WHERE a.course_id = ?1",
                                   { c.text(0), child.student_id }));
            ChildCourseSummary course { c.text(0), c.text(1), std::nullopt, 0 };
            if (stats) {
                course.assignment_count = stats->integer(0);
                // AVG over no usable grade is NULL, which arrives as an empty optional and so
                // stays distinct from a real average of 0.
                course.average_percent = stats->opt_real(1);
            }
            child.courses.push_back(std::move(course));
        }
        list.push_back(std::move(child));
    }
    return list;
}

// A rubric breakdown that cannot be built leaves the row without one.
static std::optional<std::vector<RubricScoreDetail>> rubric_or_none(db::ReadConnection& conn,
    std::string const& assignment_id, std::optional<std::string> const& stored)
{
    auto details = build_rubric_score_details(conn, assignment_id, stored);
    // The error is dropped on purpose of the callers: one unreadable breakdown would otherwise
    // fail a whole grade list or digest.
    if (!details.ok())
        return std::nullopt;
    return std::move(details).value();
}

Result<std::vector<ParentChildSummary>> build_parent_children_summary(db::ReadConnection& conn, Caller const& caller,
    std::string const& parent_id)
{
    HV_TRY(bool readable, may_read_parent(conn, caller, parent_id));
    if (!readable)
        return std::vector<ParentChildSummary> {};
    return load_parent_children(conn, parent_id);
}

Result<std::vector<ParentGradeRow>> list_parent_grades(db::ReadConnection& conn, Caller const& caller,
    std::string const& parent_id)
{
    HV_TRY(bool readable, may_read_parent(conn, caller, parent_id));
    if (!readable)
        return std::vector<ParentGradeRow> {};
    // The test on g.points in WHERE discards the unmatched rows of the LEFT JOIN, so each row
    // returned has points. The rows are read by position below, so a change to the selected
    // columns must be matched there.
    HV_TRY(auto rows, conn.query(
        "SELECT u.id, u.name, c.title, a.id, a.title, g.points, a.max_points, g.feedback, g.graded_at, g.rubric_scores_json\n"
        "FROM parent_links pl\n"
        "JOIN users u ON u.id = pl.student_id\n"
        "JOIN enrollments e ON e.student_id = u.id AND e.status = 'active'\n"
        "JOIN courses c ON c.id = e.course_id\n"
        "JOIN assignments a ON a.course_id = c.id\n"
        "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = u.id\n"
        "WHERE pl.parent_id = ?1 AND g.points IS NOT NULL\n"
        "ORDER BY g.graded_at DESC, a.title ASC",
        { parent_id }));
    std::vector<ParentGradeRow> list;
    list.reserve(rows.size());
    for (auto const& r : rows) {
        list.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_real(5), r.real(6),
            r.opt_text(7), r.opt_text(8), rubric_or_none(conn, r.text(3), r.opt_text(9)) });
    }
    return list;
}

// Rounds to one decimal and keeps a trailing zero: 77.46 becomes "77.5" and 8 becomes "8.0".
static std::string one_decimal(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The shortest decimal that reads back as `v`, never with an exponent.
static std::string shortest_decimal(double v)
{
    // Fixed notation can need over 300 characters for very large or very small doubles, so 400
    // leaves room and the fallback is just a guard. A value of 4 gives "4" and 7.5 gives "7.5".
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc {})
        return one_decimal(v);
    // to_chars writes no terminating zero, so the end pointer must set the length.
    return std::string(buf, end);
}

// Expects the columns in the order id, title, points, maximum, graded_at, stored rubric. A row
// becomes, for instance, "Essay: 8.0/10.0 (graded_at)", followed by its rubric scores if there are
// any.
static void append_recent_list(db::Connection& conn, std::string& body, std::vector<db::Row> const& rows)
{
    body += "<ul>";
    for (auto const& r : rows) {
        auto points = r.opt_real(2);
        std::string line = r.text(1);
        if (points)
            line += ": " + one_decimal(*points) + "/" + one_decimal(r.real(3)) + " (" + r.text(4) + ")";
        else
            line += ": not graded";
        if (auto details = rubric_or_none(conn, r.text(0), r.opt_text(5)); details && !details->empty()) {
            line += " \xE2\x80\x94 ";
            for (std::size_t i = 0; i < details->size(); ++i) {
                auto const& d = (*details)[i];
                if (i)
                    line += ", ";
                line += d.name + " " + shortest_decimal(d.points) + "/" + shortest_decimal(d.max_points);
            }
        }
        // The line is gathered as plain text and escaped once here, which covers the title and the
        // rubric names together. Escaping a piece earlier would escape it twice.
        body += "<li>" + escape_html(line) + "</li>";
    }
    body += "</ul>";
}

Result<ParentDigest> render_parent_digest(db::Connection& conn, std::string const& parent_id, TimePoint now)
{
    // The role is part of the lookup, so the id of a teacher or pupil ends as "Parent not found"
    // just like an unknown one.
    auto parent = conn.query_row("SELECT name FROM users WHERE id = ?1 AND role = 'parent'", { parent_id });
    if (!parent.ok())
        return parent.failure();
    if (!parent.value())
        return Error { "Parent not found", ErrorKind::not_found };
    auto parent_name = parent.value()->text(0);
    HV_TRY(auto children, load_parent_children(conn, parent_id));
    auto generated_at = format_rfc3339(now);

    std::string body;
    for (auto const& child : children) {
        body += "<h2>" + escape_html(child.student_name) + "</h2>";
        for (auto const& course : child.courses) {
            auto average = course.average_percent ? one_decimal(*course.average_percent) + "%" : "No grades yet";
            body += "<h3>" + escape_html(course.course_title) + "</h3><p>Average: " + average + " \xC2\xB7 "
                + std::to_string(course.assignment_count) + " assignments</p>";
            // SQLite sorts NULL last in descending order, so ungraded assignments follow the
            // graded ones and fill what remains of the five places. That is where the "not graded"
            // lines come from.
            HV_TRY(auto recent, conn.query(
                "SELECT a.id, a.title, g.points, a.max_points, g.graded_at, g.rubric_scores_json FROM assignments a "
                "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = ?2 WHERE a.course_id = ?1 "
                "ORDER BY g.graded_at DESC LIMIT 5",
                { course.course_id, child.student_id }));
            append_recent_list(conn, body, recent);
            HV_TRY(auto upcoming, conn.query(
                "SELECT a.title, a.due_at FROM assignments a LEFT JOIN grades g ON g.assignment_id = a.id "
                "AND g.student_id = ?2 WHERE a.course_id = ?1 AND g.points IS NULL ORDER BY a.due_at ASC LIMIT 3",
                { course.course_id, child.student_id }));
            // Leaves out the heading along with the empty list. It also skips whatever follows in
            // this course's turn, so a new section for the course belongs above it.
            if (upcoming.empty())
                continue;
            body += "<p><strong>Upcoming work</strong></p><ul>";
            for (auto const& u : upcoming) {
                auto due = u.opt_text(1);
                body += "<li>" + escape_html(u.text(0)) + " \xE2\x80\x94 " + escape_html(due ? *due : "No due date")
                    + "</li>";
            }
            body += "</ul>";
        }
    }
    // Without children the loop added nothing, so this assignment overwrites no content. A linked
    // pupil without active courses still shows as a bare heading.
    if (children.empty())
        body = "<p>No linked students yet.</p>";

    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly digest</title>\n"
                       "<style>body{font-family:system-ui,sans-serif;max-width:760px;margin:2rem auto;padding:0 1rem;"
                       "color:#0f172a}\n"
                       "h1{color:#1d4ed8}h2{margin-top:1.5rem;border-bottom:1px solid #e2e8f0;padding-bottom:.35rem}\n"
                       "h3{margin-bottom:.25rem}ul{padding-left:1.2rem}p{color:#475569}</style></head>\n"
                       "<body><h1>Halvorn weekly digest</h1><p>For ";
    // `body` is markup whose stored texts were escaped as they were added, so escaping it again
    // would show the tags as text; the name is still raw.
    html += escape_html(parent_name) + " \xC2\xB7 Generated " + generated_at + "</p>" + body + "</body></html>";
    // The name and the time are moved out here, so the page that quotes them must be complete by
    // now.
    return ParentDigest { std::move(parent_name), std::move(generated_at), std::move(html) };
}

Result<ParentDigest> build_parent_digest(db::Connection& conn, Caller const& caller, std::string const& parent_id,
    TimePoint now)
{
    HV_TRY(bool readable, may_read_parent(conn, caller, parent_id));
    // Turns false into the very error render_parent_digest gives for an unknown id, so the answer
    // does not reveal that the parent exists in another school.
    if (!readable)
        return Error { "Parent not found", ErrorKind::not_found };
    return render_parent_digest(conn, parent_id, now);
}

// Linking is an administrator's or a teacher's; the parent page reads for an
// administrator, a teacher or the parent themselves.
static Result<Done> link_parent_student_command(AppState& app, LinkParentInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, link_parent_student, input);
}

// Runs `core` with the desktop's caller, when their role may read a parent.
template<class Core>
static auto as_parent_reader(AppState& app, std::string const& parent_id, Core core)
    -> decltype(core(std::declval<db::Connection&>(), std::declval<Caller const&>(), parent_id))
{
    return run_desktop_core(app, { Role::admin, Role::teacher, Role::parent }, core, parent_id);
}

static Result<std::vector<ParentChildSummary>> get_parent_dashboard_command(AppState& app, std::string const& parent_id)
{
    return as_parent_reader(app, parent_id, [](db::Connection& c, Caller const& caller, std::string const& id) {
        return build_parent_children_summary(c, caller, id);
    });
}

static Result<std::vector<ParentGradeRow>> list_parent_grades_command(AppState& app, std::string const& parent_id)
{
    return as_parent_reader(app, parent_id, [](db::Connection& c, Caller const& caller, std::string const& id) {
        return list_parent_grades(c, caller, id);
    });
}

static Result<ParentDigest> generate_parent_digest_command(AppState& app, std::string const& parent_id)
{
    // The clock is read inside the lambda, when the core runs, and that one value becomes the
    // digest's generation time.
    return as_parent_reader(app, parent_id, [](db::Connection& c, Caller const& caller, std::string const& id) {
        return build_parent_digest(c, caller, id, now());
    });
}

void register_parent_commands(CommandTable& t)
{
    // Linking takes a whole record under "input", whose inner keys are the snake_case names of its
    // descriptor; the reading commands take a bare string under "parentId".
    t.add("link_parent_student", link_parent_student_command, arg<LinkParentInput>("input"));
    t.add("get_parent_dashboard", get_parent_dashboard_command, arg<std::string>("parentId"));
    t.add("list_parent_grades", list_parent_grades_command, arg<std::string>("parentId"));
    t.add("generate_parent_digest", generate_parent_digest_command, arg<std::string>("parentId"));
}

} // namespace hv

// Certificates of completion, their page and their desktop commands.
#include "features/classroom/certificates.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/html.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/records.h"
#include "json/json.h"

#include <optional>
#include <vector>

namespace hv {

// Issues certificates of completion and lists them for administrators and teachers of the active
// school. Both commands check the role, then take the database lock, then resolve the caller,
// whose school id limits what they reach. The table holds ids and the issue time; course titles
// and user names are joined in from their own tables on each read. Both roads end in
// `certificate`, which renders the page from those values, so a renamed course or user shows its
// new name on an old certificate too.
void write_json(json::Writer& w, Certificate const& c)
{
    w.begin_object();
    json::field(w, "id", c.id);
    json::field(w, "course_id", c.course_id);
    json::field(w, "course_title", c.course_title);
    json::field(w, "student_id", c.student_id);
    json::field(w, "student_name", c.student_name);
    json::field(w, "issued_at", c.issued_at);
    json::field(w, "html", c.html);
    w.end_object();
}

std::string certificate_html(std::string_view student_name, std::string_view course_title, std::string_view issued_at)
{
    // The fixed text in whole pieces between the values: built from many
    // small appends, GCC 12 loses track of the string's size and warns of a
    // copy past its end (-Wstringop-overflow).
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Certificate</title>\n"
                       "<style>body{font-family:Georgia,serif;text-align:center;padding:3rem;background:#f8fafc}\n"
                       ".card{background:#fff;border:8px double #2563eb;padding:3rem;max-width:720px;margin:0 auto}\n"
                       "h1{color:#1d4ed8;margin:0}p{color:#334155;font-size:1.1rem}</style></head>\n"
                       "<body><div class=\"card\"><h1>Certificate of Completion</h1>\n"
                       "<p>This certifies that</p><h2>";
    // Each value is escaped on its own before it joins the markup. Escaping the finished page
    // instead would turn its own tags into visible text.
    page += escape_html(student_name);
    page += "</h2>\n<p>has successfully completed</p><h3>";
    page += escape_html(course_title);
    page += "</h3>\n<p>Issued on ";
    page += escape_html(issued_at);
    page += "</p><p>Halvorn Local Classroom Platform</p></div></body></html>";
    return page;
}

static Certificate certificate(std::string id, std::string course_id, std::string course_title,
    std::string student_id, std::string student_name, std::string issued_at)
{
    // Rendered before the return statement moves the strings: `certificate_html` only views them,
    // and a moved-from name or title could leave its place in the page blank.
    auto html = certificate_html(student_name, course_title, issued_at);
    return { std::move(id), std::move(course_id), std::move(course_title), std::move(student_id),
        std::move(student_name), std::move(issued_at), std::move(html) };
}

// The certificates page is for administrators and teachers, in the active
// school: the course is one of its courses and the user one of its members.
static Result<Certificate> issue_certificate(AppState& app, IssueCertificateInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    // Read once and used for both the row and the answer, so the page shows exactly the time that
    // is stored.
    auto issued_at = now_rfc3339();
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, desktop_caller(app, conn, std::move(user)));
    // A row comes back only when the course is in the caller's school and the user is a member of
    // that same school. A wrong course, an unknown user and a missing membership all give no row,
    // so the answer does not tell which of them it was.
    auto found = conn.query_row("SELECT c.title, u.name FROM courses c\n"
                                "JOIN users u ON u.id = ?2\n"
                                "JOIN school_members m ON m.user_id = u.id AND m.school_id = c.school_id\n"
                                "WHERE c.id = ?1 AND c.school_id = ?3",
        { input.course_id, input.student_id, caller.school_id });
    if (!found.ok())
        return found.failure();
    if (!found.value())
        return Error { "Course or student not found", ErrorKind::not_found };
    auto course_title = found.value()->text(0);
    auto student_name = found.value()->text(1);
    // A renewed certificate keeps its first id, and the answer names that
    // row, so what the page shows is what the list holds.
    HV_TRY(auto id, db::in_transaction(conn, [&]() -> Result<std::string> {
        // The new id is used only for the first certificate of this course and user. If one is
        // issued at 09:00 under id A and again at 10:00, the second insert conflicts, its fresh id
        // is dropped, and row A now says 10:00. The conflict clause relies on a unique key over
        // exactly these two columns.
        HV_CHECK(conn.execute("INSERT INTO certificates (id, course_id, student_id, issued_at) VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT(course_id, student_id) DO UPDATE SET issued_at = excluded.issued_at",
            { new_uuid(), input.course_id, input.student_id, issued_at }));
        // Read back because the id generated above may have been dropped by the conflict;
        // returning that one would name a row that does not exist.
        HV_TRY(auto row, conn.query_row("SELECT id FROM certificates WHERE course_id = ?1 AND student_id = ?2",
                             { input.course_id, input.student_id }));
        if (!row)
            return Error { "Course or student not found", ErrorKind::not_found };
        return row->text(0);
    }));
    return certificate(std::move(id), input.course_id, std::move(course_title), input.student_id,
        std::move(student_name), std::move(issued_at));
}

// Without a course id this lists the whole school. A course of another school meets both
// conditions in no row, so it gives an empty list and not an error.
static Result<std::vector<Certificate>> list_certificates(AppState& app, std::optional<std::string> const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // The school is that of the course, and membership is not asked for: someone who has left the
    // school keeps their place in the list. The plain joins leave out a certificate whose course
    // or user row is gone.
    std::string sql = "SELECT cert.id, cert.course_id, c.title, cert.student_id, u.name, cert.issued_at\n"
                      "FROM certificates cert\n"
                      "JOIN courses c ON c.id = cert.course_id\n"
                      "JOIN users u ON u.id = cert.student_id\n"
                      "WHERE c.school_id = ?1";
    db::Params params { caller.school_id };
    // The placeholder and its value are added together; one without the other would leave the
    // statement and its parameters out of step.
    if (course_id) {
        sql += " AND cert.course_id = ?2";
        params.push_back(*course_id);
    }
    sql += "\nORDER BY cert.issued_at DESC";
    HV_TRY(auto rows, db->query(sql, params));
    std::vector<Certificate> list;
    list.reserve(rows.size());
    // The positions follow the SELECT list and the parameters of `certificate`. All six are
    // strings, so a swapped pair would still compile.
    for (auto const& r : rows)
        list.push_back(certificate(r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)));
    return list;
}

void register_certificate_commands(CommandTable& t)
{
    t.add("issue_certificate", issue_certificate, arg<IssueCertificateInput>("input"));
    t.add("list_certificates", list_certificates, arg<std::optional<std::string>>("courseId"));
}

} // namespace hv

// The demo school that a database without any user receives, and the demo
// accounts' configured addresses and passwords.
#include "db/schema.h"

#include "base/clock.h"
#include "base/password.h"
#include "base/uuid.h"
#include "db/opening.h"

#include <cstdlib>
#include <future>

namespace hv::db {

namespace {

// One row of the table below. The position of a row matters as much as its content:
// check_demo_passwords finds the variable's name by the account's index, and insert_demo_rows
// takes index 0 as administrator, 1 as teacher, 2 as pupil and 3 as parent. Reordering or adding
// rows means changing those places too.
struct AccountDefaults {
    char const* role;
    char const* name;
    // Serves both as the name to look up in the environment and as the text that a refused
    // password is reported under.
    char const* password_variable;
    char const* password;
};

}

// The e-mail local part of each account is its role.
static constexpr AccountDefaults account_defaults[] = {
    { "admin", "System Admin", "HALVORN_DEMO_ADMIN_PASSWORD", "rovan907" },
    { "teacher", "Demo Teacher", "HALVORN_DEMO_TEACHER_PASSWORD", "gorvish586" },
    { "student", "Demo Student", "HALVORN_DEMO_STUDENT_PASSWORD", "pennack274" },
    { "parent", "Demo Parent", "HALVORN_DEMO_PARENT_PASSWORD", "lobrie391" },
};

std::vector<DemoAccount> demo_accounts()
{
    std::vector<DemoAccount> accounts;
    for (auto const& d : account_defaults) {
        char const* configured = std::getenv(d.password_variable);
        // getenv gives null for an unset variable, so the pointer is tested before its first
        // character. A variable set to nothing counts as unset and leaves the default in place.
        // The chosen text is copied into the account's own string, so later changes to the
        // environment do not reach it.
        accounts.push_back({ d.role, d.name, std::string(d.role) + "@" + demo_email_domain,
            configured && *configured ? configured : d.password });
    }
    return accounts;
}

// Stops at the first password that breaks the rule, in account order. With
// HALVORN_DEMO_STUDENT_PASSWORD set to "abc" and the others unset, indexes 0 and 1 pass and index
// 2 is refused under that variable's name.
Result<Done> check_demo_passwords()
{
    auto accounts = demo_accounts();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // The same index serves both lists because demo_accounts adds exactly one account per row
        // of account_defaults. Skipping a row there would put the wrong variable's name on the
        // message.
        if (auto kept = check_password_length(accounts[i].password); !kept.ok())
            return prefixed(std::string(account_defaults[i].password_variable) + ": ", kept.failure());
    }
    return Done {};
}

// Applies the same test as demo_accounts, so a name is listed exactly when its value replaces the
// default. Only names are returned, so a start line can print them without showing a password.
std::vector<std::string> demo_password_variables_set()
{
    std::vector<std::string> set;
    for (auto const& d : account_defaults) {
        if (char const* configured = std::getenv(d.password_variable); configured && *configured)
            set.emplace_back(d.password_variable);
    }
    return set;
}

// An existing school keeps its stored name and creation time; `name` and `created_at` are used
// only for a new row.
Result<std::string> get_or_create_school_by_code(Connection& conn, std::string const& code, std::string const& name,
    std::string const& created_at)
{
    // A failed look-up falls through to the insert, which reports the
    // database's error if the database is at fault.
    auto found = conn.query_row("SELECT id FROM schools WHERE code = ?1", { code });
    if (found.ok() && found.value())
        return found.value()->text(0);
    auto id = new_uuid();
    // schools.code is UNIQUE, so if another connection adds the same code after the look-up, this
    // insert fails and the caller gets the error instead of a second school.
    HV_CHECK(conn.execute("INSERT INTO schools (id, name, code, created_at) VALUES (?1, ?2, ?3, ?4)",
        { id, name, code, created_at }));
    return id;
}

// A failed query is passed on as a failure, not as "no user", so a database that cannot be read is
// not taken for an empty one.
static Result<bool> no_user(Connection& conn)
{
    HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM users"));
    return !row || row->integer(0) == 0;
}

// Must run inside the caller's transaction, since it returns at the first failing statement and
// leaves the undoing of earlier rows to it. `accounts` and `hashes` are paired by index and may
// hold at most four entries, the size of user_ids. Rows are inserted after the rows they refer to:
// schools and users first, then links and memberships, then the course and what hangs on it.
static Result<Done> insert_demo_rows(Connection& conn, std::vector<DemoAccount> const& accounts,
    std::vector<std::string> const& hashes)
{
    // One timestamp is shared by all the rows. It is also the assignment's due date, so the sample
    // assignment falls due at the moment of seeding.
    auto now = now_rfc3339();
    std::string const user_ids[] = { new_uuid(), new_uuid(), new_uuid(), new_uuid() };
    auto const& admin_id = user_ids[0];
    auto const& teacher_id = user_ids[1];
    auto const& student_id = user_ids[2];
    auto const& parent_id = user_ids[3];
    auto course_id = new_uuid();
    auto assignment_id = new_uuid();

    // A database without users may still hold schools. One with the code MAIN or EAST is then
    // reused instead of colliding with the UNIQUE code.
    HV_TRY(auto main_school, get_or_create_school_by_code(conn, "MAIN", "Main Campus", now));
    HV_TRY(auto east_school, get_or_create_school_by_code(conn, "EAST", "East Campus", now));

    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto const& account = accounts[i];
        Value phone = account.role == "student" ? Value("+15551234567") : Value(Null {});
        HV_CHECK(conn.execute("INSERT INTO users (id, email, name, role, password_hash, phone, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            { user_ids[i], account.email, account.name, account.role, hashes[i], phone, now, now }));
        // Runs after the pupil's own users row is in. student_id is the same id as user_ids[i]
        // here only because the pupil stands at index 2 of the accounts.
        if (account.role == "student") {
            HV_CHECK(conn.execute(
                "INSERT INTO whatsapp_consent (user_id, opted_in, opted_in_at, source) VALUES (?1, ?2, ?3, ?4)",
                { student_id, std::int64_t { 1 }, now, "seed" }));
        }
    }

    HV_CHECK(conn.execute("INSERT INTO parent_links (id, parent_id, student_id, created_at) VALUES (?1, ?2, ?3, ?4)",
        { new_uuid(), parent_id, student_id, now }));

    // The administrator belongs to both schools, the other three only to MAIN. The pairs point at
    // strings that live until the function returns, so no id is copied.
    std::pair<std::string const*, std::string const*> const memberships[] = {
        { &main_school, &admin_id },
        { &main_school, &teacher_id },
        { &main_school, &student_id },
        { &main_school, &parent_id },
        { &east_school, &admin_id },
    };
    for (auto const& [school, user] : memberships) {
        HV_CHECK(conn.execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
            { new_uuid(), *school, *user, now }));
    }

    HV_CHECK(conn.execute("INSERT INTO courses (id, title, code, description, teacher_id, term, school_id, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        { course_id, "Introduction to Science", "SCI-101", "Sample course for local classroom demos.", teacher_id,
            "2026 Spring", main_school, now, now }));
    HV_CHECK(conn.execute(
        "INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        { new_uuid(), course_id, student_id, "active", now }));
    HV_CHECK(conn.execute("INSERT INTO assignments (id, course_id, title, description, due_at, max_points, "
                          "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { assignment_id, course_id, "Lab Report 1", "Submit your first lab observations.", now, 100.0, now }));
    // The two literals join into one JSON array, the comma at the end of the first separating the
    // criteria. Their 50 + 50 points add up to the assignment's 100.0, so change them together.
    HV_CHECK(conn.execute(
        "INSERT INTO assignment_rubrics (assignment_id, criteria_json, updated_at) VALUES (?1, ?2, ?3)",
        { assignment_id,
            R"([{"id":"crit-1","name":"Observations","description":"Accurate lab notes","max_points":50},)"
            R"({"id":"crit-2","name":"Analysis","description":"Clear conclusions","max_points":50}])",
            now }));
    HV_CHECK(conn.execute(
        "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        { new_uuid(), course_id, "Safety guidelines", "note",
            "Always wear goggles in the lab. Report spills immediately.", now }));

    auto quiz_id = new_uuid();
    // The maximum of 3.0 is the sum of the three questions below at 1.0 point each; another
    // question needs a higher maximum here.
    HV_CHECK(conn.execute("INSERT INTO quizzes (id, course_id, title, description, time_limit_minutes, max_points, "
                          "status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        { quiz_id, course_id, "Science Basics Check", "Quick check on lab safety and the scientific method.",
            std::int64_t { 15 }, 3.0, "published", now }));

    struct Question {
        char const* kind;
        char const* prompt;
        char const* options_json;
        // Counts from zero into options_json: 1 in the first question means "Safety goggles". The
        // short answer has no options and stores 0 only because the column is NOT NULL.
        std::int64_t correct_index;
        // Null for multiple choice, where the index gives the answer; stored as SQL NULL.
        char const* correct_text;
    };
    Question const questions[] = {
        { "mcq", "What should you wear in the lab?",
            R"(["Regular clothes","Safety goggles","Sunglasses","Open sandals"])", 1, nullptr },
        { "mcq", "The first step of the scientific method is:",
            R"(["Conclusion","Observation","Publishing","Ignore data"])", 1, nullptr },
        { "short_answer", "Name the first step of the scientific method.", "[]", 0, "Observation" },
    };
    // Numbers the questions 0, 1, 2 in array order.
    std::int64_t sort_order = 0;
    for (auto const& q : questions) {
        Value correct_text = q.correct_text ? Value(q.correct_text) : Value(Null {});
        HV_CHECK(conn.execute("INSERT INTO quiz_questions (id, quiz_id, prompt, kind, options_json, correct_index, "
                              "correct_text, points, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            { new_uuid(), quiz_id, q.prompt, q.kind, q.options_json, q.correct_index, correct_text, 1.0,
                sort_order++ }));
    }

    struct Slot {
        // The table's CHECK accepts 0 to 6; a value outside that range would fail the insert and
        // with it the whole seed.
        std::int64_t day_of_week;
        char const* start_time;
        char const* end_time;
        char const* title;
    };
    Slot const slots[] = {
        { 1, "09:00", "10:30", "Morning lab" },
        { 3, "13:00", "14:30", "Afternoon review" },
    };
    for (auto const& s : slots) {
        HV_CHECK(conn.execute("INSERT INTO schedule_slots (id, course_id, day_of_week, start_time, end_time, room, "
                              "title, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            { new_uuid(), course_id, s.day_of_week, s.start_time, s.end_time, "Lab 101", s.title, now }));
    }
    return Done {};
}

// Looks for users twice: once before the slow hashing, so that an ordinary open of a filled
// database costs one query, and once inside the transaction, where the answer decides.
Result<Done> seed_demo_data(Connection& conn)
{
    HV_TRY(bool empty, no_user(conn));
    if (!empty)
        return Done {};
    // Comes after the first look, so a bad variable does not fail the call for a database that
    // already has users. For an empty one the refusal comes before any hashing or writing.
    HV_CHECK(check_demo_passwords());
    auto accounts = demo_accounts();
    // Hashed before the transaction, which need not hold the write lock for
    // the second that bcrypt takes. A hash that cannot be made leaves an
    // account no password opens.
    // Each hash takes a quarter of a second: the four are made side by side
    // (one after the other where no thread can be had).
    std::vector<std::future<Result<std::string>>> made;
    // Each task refers to its account in place, so `accounts` must stay unchanged and alive until
    // every result has been fetched.
    for (auto const& account : accounts)
        made.push_back(std::async(std::launch::async | std::launch::deferred, [&account] { return hash_password(account.password); }));
    std::vector<std::string> hashes;
    // Results are fetched in the order the tasks were started, not the order they finish, which
    // keeps hashes[i] with accounts[i]. A task that was deferred does its work in get().
    for (auto& hash : made) {
        auto done = hash.get();
        hashes.push_back(done.ok() ? std::move(done).value() : std::string("invalid"));
    }
    return in_transaction(conn, [&]() -> Result<Done> {
        // Another program may have added a user while the hashes were being made. The hashes are
        // then dropped and the call still succeeds with nothing written.
        HV_TRY(bool still_empty, no_user(conn));
        if (!still_empty)
            return Done {};
        return insert_demo_rows(conn, accounts, hashes);
    });
}

} // namespace hv::db

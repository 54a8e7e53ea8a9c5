// Sign-in, accounts, settings, the active school and schools, through the
// dispatcher on a copy of the seeded database.
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/password.h"
#include "base/uuid.h"
#include "db/schema.h"
#include "features/settings/settings.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using namespace hv;
using Json = nlohmann::json;

namespace {

// Returns a copy, because the list it searches is a temporary that ends with the loop. An unknown
// role gives an account with default fields instead of an exception, so a misspelt role shows up
// as a failed sign-in. The list is fetched on each call and follows the environment.
db::DemoAccount demo(std::string const& role)
{
    for (auto const& a : db::demo_accounts())
        if (a.role == role)
            return a;
    return {};
}

// Wraps the fields under "input", the form that commands such as login and create_user take.
// Others, set_active_school among them, take their arguments at the top level and are called
// without it.
Json input(Json fields) { return { { "input", std::move(fields) } }; }

// Writes straight to the database: a user with a known hash, optionally in a school.
std::string add_user(fixtures::TestApp& app, std::string const& email, std::string const& name, std::string const& role,
    std::string const& hash, std::optional<std::string> school_id = std::nullopt)
{
    // The database is held until the function returns. The helpers lock for themselves and let go
    // again, so a test must not hold the lock while it calls one of them or sends a command.
    auto db = app.state().db.lock().value();
    auto id = new_uuid();
    auto now = now_rfc3339();
    // Parameter 6 is used twice, so created_at and updated_at are equal. EXPECT is used because
    // the ASSERT macros return without a value and do not compile in a function that returns a
    // string.
    EXPECT_TRUE(db->execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                      { id, email, name, role, hash, now })
                    .ok());
    // Without a school the user gets no membership at all, the state that the test for a user in
    // no school needs.
    if (school_id) {
        EXPECT_TRUE(db->execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
                          { new_uuid(), *school_id, id, now })
                        .ok());
    }
    return id;
}

// School ids differ between databases, so tests look them up by code. The code must belong to a
// stored school, as the row is read without a check.
std::string school_id_of(fixtures::TestApp& app, std::string const& code)
{
    auto db = app.state().db.lock().value();
    return db->query_row("SELECT id FROM schools WHERE code = ?1", { code }).value()->text(0);
}

// Adds a school without members. Even the administrator has no access to it until a membership is
// written, which the tests below use for their refusals.
std::string add_school(fixtures::TestApp& app, std::string const& name, std::string const& code)
{
    auto db = app.state().db.lock().value();
    auto id = new_uuid();
    EXPECT_TRUE(db->execute("INSERT INTO schools (id, name, code, created_at) VALUES (?1, ?2, ?3, ?4)",
                      { id, name, code, now_rfc3339() })
                    .ok());
    return id;
}

} // namespace

TEST(Login, Cases)
{
    fixtures::TestApp app;
    auto teacher = demo("teacher");
    // Two passwords that agree in their first 72 bytes.
    std::string long_password(72, 'p');
    // The stored hash is made from 72 letters and "one". bcrypt takes in only the first 72 bytes,
    // so the case that signs in with the same letters and "two" succeeds.
    auto long_hash = hash_password(long_password + "one").value();
    add_user(app, "long@x.test", "Long", "teacher", long_hash, school_id_of(app, "MAIN"));
    // Puts readable text where a hash belongs. Signing in with that same text must fail, which
    // shows that the stored value is never simply compared with the password.
    add_user(app, "plain@x.test", "Plain", "teacher", "plain-text", school_id_of(app, "MAIN"));

    struct Case {
        char const* why;
        std::string email;
        std::string password;
        char const* error; // nullptr: signs in
    };
    // Blanks around the e-mail are dropped but its letter case counts; the password is taken
    // exactly as typed. An unknown e-mail and a wrong password get the same answer, so the reply
    // does not tell whether an account exists.
    Case const cases[] = {
        { "exact", teacher.email, teacher.password, nullptr },
        { "blanks around the e-mail", " \t" + teacher.email + "\n", teacher.password, nullptr },
        { "other letter case", "Teacher@halvorn.local", teacher.password, "Invalid email or password" },
        { "password is not trimmed", teacher.email, teacher.password + " ", "Invalid email or password" },
        { "wrong password", teacher.email, "nope-nope", "Invalid email or password" },
        { "unknown e-mail", "nobody@halvorn.local", teacher.password, "Invalid email or password" },
        { "72 bytes agree", "long@x.test", long_password + "two", nullptr },
        { "stored value is not bcrypt", "plain@x.test", "plain-text", "Invalid email or password" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = app.login(c.email, c.password);
        if (c.error) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), c.error);
        } else {
            ASSERT_TRUE(reply.ok()) << reply.error();
        }
    }
}

// Follows one session from before the sign-in to after the second sign-out, with each step relying
// on the state the one before it left.
TEST(Login, ReplyIsTheUserInFieldOrderAndHoldsAcrossCalls)
{
    fixtures::TestApp app;
    EXPECT_EQ(app.call_text("get_session").value(), "null");
    auto teacher = demo("teacher");
    // Asks for the raw text because the order of fields is under test: a parsed nlohmann::json
    // object sorts its keys and would hide it.
    auto text = app.call_text("login", input({ { "email", teacher.email }, { "password", teacher.password } }));
    ASSERT_TRUE(text.ok()) << text.error();
    auto user = Json::parse(text.value());
    // The id and the creation time vary with the database and are taken from the reply itself. The
    // rest is fixed, so an extra field, such as a password hash, would break the comparison.
    std::string expected = R"({"id":")" + user["id"].get<std::string>() + R"(","email":"teacher@halvorn.local",)"
        + R"("name":"Demo Teacher","role":"teacher","phone":null,"created_at":")"
        + user["created_at"].get<std::string>() + R"("})";
    EXPECT_EQ(text.value(), expected);
    // The session gives back the same user as the login reply, so the two can be used for one
    // another.
    EXPECT_EQ(app.call("get_session").value(), user);
    EXPECT_EQ(app.call("get_tenancy_context").value()["active_school_name"], "Main Campus");

    // A second sign-in replaces the first; its school becomes active.
    auto admin = app.sign_in("admin");
    EXPECT_EQ(app.call("get_session").value()["id"], admin["id"]);
    // The administrator belongs to both schools and gets the first one by name: East Campus comes
    // before Main Campus.
    EXPECT_EQ(app.call("get_tenancy_context").value()["active_school_name"], "East Campus");

    EXPECT_EQ(app.call_text("logout").value(), "null");
    // Signing out without a session is no error and gives the same null as the first time.
    EXPECT_EQ(app.call_text("logout").value(), "null");
    EXPECT_EQ(app.call_text("get_session").value(), "null");
    EXPECT_EQ(app.call("get_tenancy_context").error(), "Not authenticated");
}

TEST(Login, UserInNoSchoolSignsInWithoutActiveSchool)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    auto hash = hash_password("lonely-pass").value();
    // No school is passed, so the account exists without a membership.
    add_user(app, "lonely@x.test", "Lonely", "admin", hash);
    // The administrator's school was active: it does not stay so for the next user.
    ASSERT_TRUE(app.call("get_tenancy_context").ok());
    auto reply = app.login("lonely@x.test", "lonely-pass");
    // The missing membership does not stop the sign-in. It is reported only by the commands that
    // need an active school, as the two errors at the end show.
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value()["email"], "lonely@x.test");
    EXPECT_EQ(app.call("get_session").value()["email"], "lonely@x.test");
    EXPECT_EQ(app.call("list_users").error(), "No school membership found for this user");
    EXPECT_EQ(app.call("get_tenancy_context").error(), "No school membership found for this user");
}

TEST(Tenancy, SchoolsInNocaseOrderAndMembershipRules)
{
    fixtures::TestApp app;
    auto admin = app.sign_in("admin");
    auto admin_id = admin["id"].get<std::string>();
    {
        // The block ends the lock before the next sign_in, which goes to the same database.
        auto db = app.state().db.lock().value();
        // Only the first element spells out std::pair; the others take their type from it. The
        // last name is written as two literals because 'c' is a hexadecimal digit and would
        // otherwise be read as part of the escape.
        for (auto [name, code] : { std::pair { "Zeta", "Z1" }, { "alpha", "A1" }, { "Beta", "B1" }, { "\xc3\x89" "cole", "E1" } }) {
            auto id = new_uuid();
            ASSERT_TRUE(db->execute("INSERT INTO schools (id, name, code, created_at) VALUES (?1, ?2, ?3, ?4)",
                              { id, name, code, now_rfc3339() })
                            .ok());
            // The tenancy context lists the schools the user belongs to, so the administrator
            // needs a membership in each new one for it to appear.
            ASSERT_TRUE(db->execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
                              { new_uuid(), id, admin_id, now_rfc3339() })
                            .ok());
        }
    }
    // A fresh sign-in picks the first school by name: alpha.
    app.sign_in("admin");
    auto context = app.call("get_tenancy_context").value();
    // A plain byte order would put "Beta" first, since capitals come before small letters. Getting
    // "alpha" shows that letter case is ignored.
    EXPECT_EQ(context["active_school_name"], "alpha");
    std::vector<std::string> names;
    for (auto const& s : context["schools"])
        names.push_back(s["name"]);
    // NOCASE folds the ASCII letters only. The accented capital begins with the byte 0xC3, which
    // is above 'Z' and 'z', so that school comes last and not among the names with E.
    EXPECT_EQ(names, (std::vector<std::string> { "alpha", "Beta", "East Campus", "Main Campus", "Zeta", "\xc3\x89" "cole" }));
    EXPECT_EQ(context["is_org_admin"], true);

    auto other = add_school(app, "Other", "OTH");
    EXPECT_EQ(app.call("set_active_school", { { "schoolId", other } }).error(), "You do not have access to this school");
    // A valid id with one blank in front. It is refused like a foreign school, so ids are compared
    // exactly and not trimmed.
    auto padded = school_id_of(app, "MAIN");
    padded.insert(0, 1, ' ');
    EXPECT_EQ(app.call("set_active_school", { { "schoolId", padded } }).error(),
        "You do not have access to this school");
    // The two refusals left the active school as it was.
    EXPECT_EQ(app.call("get_tenancy_context").value()["active_school_name"], "alpha");
    auto main = app.call("set_active_school", { { "schoolId", school_id_of(app, "MAIN") } }).value();
    EXPECT_EQ(main["active_school_name"], "Main Campus");
    // Index 3 is Main Campus in the order checked above. Its four members are the demo users, and
    // its one course is the demo course.
    EXPECT_EQ(main["schools"][3]["member_count"], 4);
    EXPECT_EQ(main["schools"][3]["course_count"], 1);
}

TEST(Accounts, CreateAndListUsers)
{
    fixtures::TestApp app;
    // The name is the same for each account; the cases vary only the fields that decide the
    // outcome.
    auto user = [](std::string email, std::string role, std::string password) {
        return input({ { "email", email }, { "name", "n" }, { "role", role }, { "password", password } });
    };
    EXPECT_EQ(app.call("create_user", user("a@x.test", "teacher", "secret1")).error(), "Not authenticated");
    app.sign_in("teacher");
    // A valid request is refused for the teacher's role alone. Listing users is open to the
    // teacher and closed to the student, so the two commands have different limits.
    EXPECT_EQ(app.call("create_user", user("a@x.test", "teacher", "secret1")).error(), "Org admin access required");
    EXPECT_TRUE(app.call("list_users").ok());
    app.sign_in("student");
    EXPECT_EQ(app.call("list_users").error(), "Access denied");

    app.sign_in("admin");
    // Signing in makes East Campus active, while the demo users are in Main Campus. The switch
    // puts the new accounts beside them, which the count of six below relies on.
    app.call("set_active_school", { { "schoolId", school_id_of(app, "MAIN") } }).value();
    struct Case { char const* why; Json args; char const* error; };
    // Roles are matched with their letter case. The last case breaks two rules, an unknown role
    // and a password of one character, and the answer shows which check runs first.
    Case const cases[] = {
        { "capital A", user("b@x.test", "Admin", "secret1"), "Invalid role" },
        { "short password", user("b@x.test", "teacher", "five5"), "Password must be at least 6 characters" },
        { "role checked first", user("b@x.test", "guest", "x"), "Invalid role" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(app.call("create_user", c.args).error(), c.error);
    }
    // Three two-byte letters are six bytes.
    auto made = app.call("create_user", user("aaron@x.test", "student", "\xc3\xa9\xc3\xa9\xc3\xa9"));
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(made.value()["phone"].is_null());
    auto again = app.call("create_user", user("aaron@x.test", "student", "secret1"));
    ASSERT_FALSE(again.ok());
    // The rejection comes from the database's own constraint and its text reaches the caller, so
    // only this part of the message is checked.
    EXPECT_NE(again.error().find("UNIQUE constraint failed: users.email"), std::string::npos) << again.error();
    // The same e-mail with a capital letter counts as another account, in line with the sign-in,
    // which also tells the two apart.
    EXPECT_TRUE(app.call("create_user", user("Aaron@x.test", "student", "secret1")).ok());

    std::vector<std::string> names;
    auto listed = app.call("list_users").value();
    for (auto const& u : listed)
        names.push_back(u["name"]);
    // The four demo members of Main Campus and the two accounts made here. The refused requests
    // added nobody.
    ASSERT_EQ(names.size(), 6u);
    // NOCASE: "Demo ..." names, the two "n" accounts, then "System Admin".
    EXPECT_EQ(names.front(), "Demo Parent");
    EXPECT_EQ(names.back(), "System Admin");

    // Locked only after the last command, because the guard now lives to the end of the test.
    auto db = app.state().db.lock().value();
    auto row = db->query_row("SELECT u.created_at, u.updated_at, sm.created_at FROM users u "
                             "JOIN school_members sm ON sm.user_id = u.id WHERE u.email = 'aaron@x.test'")
                   .value();
    ASSERT_TRUE(row);
    // The three times are one value: the user's creation, its last update and the membership are
    // stamped alike, and the reply shows the same text.
    EXPECT_EQ(row->text(0), made.value()["created_at"]);
    EXPECT_EQ(row->text(1), row->text(0));
    EXPECT_EQ(row->text(2), row->text(0));
}

TEST(Accounts, UpdatePhoneByOwnerOrAdministrator)
{
    fixtures::TestApp app;
    auto student = app.sign_in("student");
    auto id = student["id"].get<std::string>();
    // Reads the column afresh on each call and frees the database on return, so it can stand
    // between commands. opt_text keeps NULL apart from an empty text, which the cases below depend
    // on.
    auto phone_of = [&] {
        auto db = app.state().db.lock().value();
        return db->query_row("SELECT phone FROM users WHERE id = ?1", { id }).value()->opt_text(0);
    };
    struct Case { Json phone; std::optional<std::string> stored; };
    // A number is stored as typed, with the blanks around it. Null, an empty text and blanks alone
    // are stored as NULL, so there is a single form for "no phone".
    Case const cases[] = {
        { " +44 1 ", " +44 1 " }, { nullptr, std::nullopt }, { "", std::nullopt }, { "   ", std::nullopt },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(app.call("update_user_phone", input({ { "user_id", id }, { "phone", c.phone } })).ok());
        EXPECT_EQ(phone_of(), c.stored);
    }
    // Signs in as the teacher only to learn the id. That replaces the student's session, so the
    // student has to sign in again before the refused call.
    auto teacher_id = app.call("login", input({ { "email", "teacher@halvorn.local" }, { "password", demo("teacher").password } }));
    app.sign_in("student");
    auto admin = demo("admin");
    EXPECT_EQ(app.call("update_user_phone", input({ { "user_id", teacher_id.value()["id"] }, { "phone", "1" } })).error(),
        "Access denied");
    app.sign_in("admin");
    // The student belongs to Main Campus only, while signing in has just made East Campus the
    // active school.
    app.call("set_active_school", { { "schoolId", school_id_of(app, "MAIN") } }).value();
    EXPECT_TRUE(app.call("update_user_phone", input({ { "user_id", id }, { "phone", "+1 555" } })).ok());
    EXPECT_EQ(phone_of(), "+1 555");
}

TEST(Accounts, SetPasswordOwnWithCurrentOrByAdministratorOfTheSchool)
{
    fixtures::TestApp app;
    // Adds the user id to a copy of the fields, so the table of cases stays unchanged. The id is a
    // Json value because most callers pass it on straight from a reply.
    auto set = [&](Json const& user_id, Json fields) {
        fields["user_id"] = user_id;
        return app.call("set_user_password", input(std::move(fields)));
    };
    auto teacher = demo("teacher");
    EXPECT_EQ(set("x", { { "new_password", "secret1" } }).error(), "Not authenticated");

    auto me = app.sign_in("teacher")["id"];
    // This sign-in serves to get the student's id; the next line goes back to the teacher, who
    // makes the refused requests.
    auto student_id = app.login(demo("student").email, demo("student").password).value()["id"];
    app.sign_in("teacher");
    struct Case { char const* why; Json user_id; Json fields; char const* error; };
    // Each case fails for one reason. The short password comes with the right current one, so its
    // length is all that is left to refuse, and the request for somebody else has a new password
    // of valid length.
    Case const refused[] = {
        { "no current password", me, { { "new_password", "secret1" } }, "Current password is required" },
        { "wrong current password", me, { { "new_password", "secret1" }, { "current_password", "nope" } },
            "Current password is incorrect" },
        { "too short", me, { { "new_password", "five5" }, { "current_password", teacher.password } },
            "Password must be at least 6 characters" },
        { "somebody else", student_id, { { "new_password", "secret1" } }, "Access denied" },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(set(c.user_id, c.fields).error(), c.error);
    }
    // Nothing was changed by the refusals.
    EXPECT_TRUE(app.login(teacher.email, teacher.password).ok());

    // The two sign-ins that follow check both sides of the change: the old password stops working
    // and the new one is accepted.
    ASSERT_TRUE(set(me, { { "new_password", "changed-1" }, { "current_password", teacher.password } }).ok());
    EXPECT_EQ(app.login(teacher.email, teacher.password).error(), "Invalid email or password");
    EXPECT_TRUE(app.login(teacher.email, "changed-1").ok());

    // An administrator sets an account of the active school without its
    // password; another school's account is answered as a missing one.
    auto outsider = add_user(app, "far@x.test", "Far", "teacher", hash_password("far-away").value(),
        add_school(app, "Far School", "FAR"));
    app.sign_in("admin");
    // Both the teacher and the outsider are judged against the active school, so it has to be Main
    // Campus, where the teacher is a member and the outsider is not.
    app.call("set_active_school", { { "schoolId", school_id_of(app, "MAIN") } }).value();
    ASSERT_TRUE(set(me, { { "new_password", "reset-by-admin" } }).ok());
    // The same answer as for an id that does not exist, so an administrator cannot find out that
    // the account belongs to another school.
    EXPECT_EQ(set(outsider, { { "new_password", "secret1" } }).error(), "User not found");
    EXPECT_EQ(set("no-such-user", { { "new_password", "secret1" } }).error(), "User not found");
    // An administrator is spared the current password but not the minimum length: "short" has five
    // characters.
    EXPECT_EQ(set(me, { { "new_password", "short" } }).error(), "Password must be at least 6 characters");
    EXPECT_TRUE(app.login(teacher.email, "reset-by-admin").ok());
    // The refused reset left the outsider's own password in force.
    EXPECT_TRUE(app.login("far@x.test", "far-away").ok());
}

TEST(Settings, ReadsWritesAndNeverShowsSecrets)
{
    fixtures::TestApp app;
    EXPECT_EQ(app.call("get_setting", { { "key", "x" } }).error(), "Not authenticated");
    // A pupil reads the interface preferences only.
    app.sign_in("student");
    EXPECT_EQ(app.call("get_setting", { { "key", "x" } }).error(), "Access denied");
    // The answer is null because nothing has been stored yet, and null is no error: the key is
    // open to the student, unlike "x" above.
    EXPECT_EQ(app.call("get_setting", { { "key", "theme" } }).value(), nullptr);
    EXPECT_EQ(app.call("list_settings").value(), Json::array());
    app.sign_in("teacher");

    auto set = [&](std::string key, std::string value) {
        return app.call("set_setting", { { "key", key }, { "value", value } });
    };
    // For a teacher a key that was never set reads as null, where the student got a refusal.
    EXPECT_TRUE(app.call("get_setting", { { "key", "never" } }).value().is_null());
    ASSERT_TRUE(set("blank", "   ").ok());
    ASSERT_TRUE(set("", "empty key").ok());
    ASSERT_TRUE(set("Zed", "1").ok());
    ASSERT_TRUE(set("apple", "1").ok());
    // A second write to the same key replaces the value; the listing at the end shows "apple"
    // once.
    ASSERT_TRUE(set("apple", "2").ok());
    EXPECT_EQ(app.call("get_setting", { { "key", "blank" } }).value(), "   ");
    EXPECT_EQ(app.call("get_setting", { { "key", "" } }).value(), "empty key");
    {
        auto db = app.state().db.lock().value();
        // The command hands back the three blanks as they were stored, but read_setting, used
        // inside the program, treats a blank value as not set. The inner block frees the database
        // for the commands that follow.
        EXPECT_FALSE(read_setting(db.conn(), "blank").has_value());
        EXPECT_EQ(read_setting(db.conn(), "apple"), "2");
    }

    // The mail password is the administrator's to set.
    EXPECT_EQ(set("smtp_password", "hunter2-secret").error(), "Access denied");
    app.sign_in("admin");
    ASSERT_TRUE(set("smtp_password", "hunter2-secret").ok());
    // The reply has the mark in place of the secret, for the administrator who set it as well.
    EXPECT_EQ(app.call("get_setting", { { "key", "smtp_password" } }).value(), secret_mask);
    // Saving a form back with the mark or a blank keeps the stored secret.
    ASSERT_TRUE(set("smtp_password", secret_mask).ok());
    ASSERT_TRUE(set("smtp_password", "").ok());
    // Searches the whole reply as text, so the secret would be found in whatever field it turned
    // up.
    auto listed = app.call_text("list_settings").value();
    EXPECT_EQ(listed.find("hunter2-secret"), std::string::npos);
    std::vector<std::string> keys;
    for (auto const& s : Json::parse(listed))
        keys.push_back(s["key"]);
    // Keys are listed in byte order, with "Zed" before "apple", unlike the names of users and
    // schools, where letter case is ignored. The empty key is a valid one and comes first.
    EXPECT_EQ(keys, (std::vector<std::string> { "", "Zed", "apple", "blank", "smtp_password" }));
    auto db = app.state().db.lock().value();
    // Inside the program the real value is still there: neither the mark nor the blank has
    // overwritten it.
    EXPECT_EQ(read_setting(db.conn(), "smtp_password"), "hunter2-secret");
}

TEST(Schools, ChecksInOrderAndManagesMembers)
{
    fixtures::TestApp app;
    auto school = [](std::string name, std::string code) { return input({ { "name", name }, { "code", code } }); };
    app.sign_in("teacher");
    // Not an administrator: refused before the input is looked at.
    EXPECT_EQ(app.call("create_school", school("", "")).error(), "Org admin access required");
    EXPECT_EQ(app.call("remove_school_member", { { "membershipId", "x" } }).error(), "Org admin access required");

    auto admin = app.sign_in("admin");
    // The name is trimmed before the test for emptiness, so two blanks count as missing.
    EXPECT_EQ(app.call("create_school", school("  ", "x")).error(), "Name and code are required");
    // The name is trimmed; the code is trimmed and put in capitals by Unicode rules, where the
    // sharp s becomes SS and gives STRASSE. The literal is split because 'e' would otherwise be
    // read as part of the escape.
    auto made = app.call("create_school", school("  North  ", " stra\xc3\x9f" "e ")).value();
    EXPECT_EQ(made["name"], "North");
    EXPECT_EQ(made["code"], "STRASSE");
    // "Strasse" turns into the same capitals as the code before, so the two collide although they
    // were typed differently.
    auto dup = app.call("create_school", school("Again", "Strasse"));
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().find("UNIQUE constraint failed: schools.code"), std::string::npos);
    // Making a school does not switch to it; the one chosen at sign-in stays active.
    EXPECT_EQ(app.call("get_tenancy_context").value()["active_school_name"], "East Campus");

    auto north = made["id"].get<std::string>();
    auto members = app.call("list_school_members", { { "schoolId", north } }).value();
    // The creator is entered as a member at once. A new school would otherwise be out of reach, as
    // access goes by membership.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]["user_id"], admin["id"]);
    // Nobody else is in the school yet, so this rule answers first. The same request is sent again
    // below, when there are two members.
    EXPECT_EQ(app.call("remove_school_member", { { "membershipId", members[0]["id"] } }).error(),
        "Cannot remove the last member from a school");

    auto add = [&](std::string email) {
        return app.call("add_school_member", input({ { "school_id", north }, { "user_email", email } }));
    };
    // The e-mail must match in letter case, while the next call shows that blanks around it are
    // dropped.
    EXPECT_EQ(add("Teacher@halvorn.local").error(), "User not found");
    auto teacher = add("  teacher@halvorn.local ").value();
    auto again = add("teacher@halvorn.local").value();
    // Adding a member twice is no error: the second call returns the existing membership with its
    // id.
    EXPECT_EQ(again["id"], teacher["id"]);
    // With the teacher added this is no longer the last member, and the rule against removing
    // oneself answers instead.
    EXPECT_EQ(app.call("remove_school_member", { { "membershipId", members[0]["id"] } }).error(),
        "Cannot remove yourself from the active school");
    EXPECT_TRUE(app.call("remove_school_member", { { "membershipId", teacher["id"] } }).ok());

    auto other = add_school(app, "Foreign", "FOR");
    // Being an administrator is not enough: listing and updating both need a membership in the
    // school concerned, and there is none here.
    EXPECT_EQ(app.call("list_school_members", { { "schoolId", other } }).error(), "You do not have access to this school");
    EXPECT_EQ(app.call("update_school", input({ { "id", other }, { "name", "n" }, { "code", "c" } })).error(),
        "You do not have access to this school");
    // An update cleans its input as the creation does: the name is trimmed and the code put in
    // capitals.
    auto renamed = app.call("update_school", input({ { "id", north }, { "name", " South " }, { "code", "sth" } })).value();
    EXPECT_EQ(renamed["name"], "South");
    EXPECT_EQ(renamed["code"], "STH");
    // Renaming keeps the time of creation.
    EXPECT_EQ(renamed["created_at"], made["created_at"]);
}

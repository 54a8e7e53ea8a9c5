// The OneRoster users import, through the dispatcher on a copy of the seeded
// database: how a file is cut into rows, a file as roster systems write it,
// what each row creates or refuses, and the password the accounts get.
#include "features/courses/oneroster.h"

#include "base/password.h"
#include "fixtures/numbered.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

using nlohmann::json;
namespace db = hv::db;
namespace fixtures = hv::fixtures;

namespace {

// What a test expects to find in the users table after an import.
struct Account {
    std::string email;
    std::string name;
    std::string role;
};

// One user row as the database holds it, with the number of schools the user belongs to.
struct Stored {
    std::string name;
    std::string role;
    std::string password_hash;
    std::string created_at;
    std::string updated_at;
    bool phone_null = false;
    std::int64_t memberships = 0;
};

// Looks the user up by the exact e-mail, letter case included, and returns nullopt when there is
// none. It reads the table directly, so it works whoever is signed in. The lock it takes ends with
// the call, leaving the database free for the next import.
std::optional<Stored> stored(fixtures::TestApp& app, std::string const& email)
{
    auto db = app.state().db.lock().value();
    // "phone IS NULL" comes back as 1 or 0, and the subquery gives 0 for a user without a school,
    // so neither column is ever null.
    auto row = db->query_row("SELECT name, role, password_hash, created_at, updated_at, phone IS NULL,\n"
                             "(SELECT COUNT(*) FROM school_members sm WHERE sm.user_id = users.id)\n"
                             "FROM users WHERE email = ?1",
                     { email })
                   .value();
    if (!row)
        return std::nullopt;
    return Stored { row->text(0), row->text(1), row->text(2), row->text(3), row->text(4), row->integer(5) == 1,
        row->integer(6) };
}

hv::Result<json> import(fixtures::TestApp& app, std::string const& csv)
{
    return app.call("import_oneroster_csv", { { "csv", csv } });
}

// Builds the complete expected reply. Without errors the list is an empty array, not null or a
// missing key.
json result(int imported, int skipped, std::vector<std::string> errors = {})
{
    return { { "imported", imported }, { "skipped", skipped }, { "errors", errors } };
}

} // namespace

// Runs many small files through one database. The addresses begin with a different letter and
// number in different cases, so that an account from one case does not count as a repeat in
// another.
TEST(OneRosterImport, HowAFileIsCutAndWhatEachRowCreates)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    struct Case {
        char const* why;
        std::string csv;
        json result;
        // Accounts that must exist afterwards, whether this import made them or they were there
        // before.
        std::vector<Account> created;
        // E-mails that must have no account, such as a quoted form that was not unwrapped.
        std::vector<std::string> absent;
    };
    Case const cases[] = {
        { "a single line feed", "\n", result(0, 0), {}, {} },
        { "a header row alone", "email,givenname\n", result(0, 0), {}, {} },
        { "headers match without ASCII case; roles and names from their columns",
            "Email,GivenName,FamilyName,Role\nc1@x,Ann,Lee,Teacher\nc2@x,Bo,,\n", result(2, 0),
            { { "c1@x", "Ann Lee", "teacher" }, { "c2@x", "Bo", "student" } }, {} },
        { "the second header names", "username,given_name,family_name,role\nd1@x,Dee,Dot,parent",
            result(1, 0), { { "d1@x", "Dee Dot", "parent" } }, {} },
        { "email wins over username", "username,email,givenname\nnot-this,e1@x,Eve\n", result(1, 0),
            { { "e1@x", "Eve", "student" } }, { "not-this" } },
        { "carriage return and line feed, and a blank line", "email,givenname\r\nf1@x,Fay\r\n\r\nf2@x,Fox\r\n",
            result(2, 0), { { "f1@x", "Fay", "student" }, { "f2@x", "Fox", "student" } }, {} },
        { "carriage returns alone make one header line", "email\rg1@x\rg2@x\r", result(0, 0), {}, { "g1@x" } },
        { "blank lines still count for line numbers", "email\n\n,\n", result(0, 1, { "Line 3: missing email" }), {},
            {} },
        { "no e-mail column", "givenname\nAnn\n\n \t\nBob", result(0, 2, { "Line 2: missing email", "Line 5: missing email" }),
            {}, {} },
        { "a quoted cell keeps its comma and loses its quotes",
            "email,givenname,familyname\n\"j1@x\",\"Smith, John\",Doe\n", result(1, 0),
            { { "j1@x", "Smith, John Doe", "student" } }, { "\"j1@x\"" } },
        { "quotes inside a cell are characters", "email,givenname\nj2@x,O\"Neil\n", result(1, 0),
            { { "j2@x", "O\"Neil", "student" } }, {} },
        { "a quote that never closes refuses its line only", "email,givenname\n\"j3@x,Jo\nj4@x,Jay\n",
            result(1, 1, { "Line 2: a quoted cell has no closing quote" }), { { "j4@x", "Jay", "student" } },
            { "j3@x", "\"j3@x" } },
        { "role words in any case; anything else is a pupil",
            "email,role\nk1@x,Administrator\nk2@x,GUARDIAN\nk3@x,aide\nk4@x,\nk5@x, ADMIN \n", result(5, 0),
            { { "k1@x", "Student", "admin" }, { "k2@x", "Student", "parent" }, { "k3@x", "Student", "student" },
                { "k4@x", "Student", "student" }, { "k5@x", "Student", "admin" } },
            {} },
        { "empty name cells stay empty; a short row gets the defaults",
            "email,givenname,familyname,role\nl1@x,,Doe\nl2@x,,\nl3@x\n", result(3, 0),
            { { "l1@x", "Doe", "student" }, { "l2@x", "", "student" }, { "l3@x", "Student", "student" } }, {} },
        { "a repeated or existing e-mail is skipped without a message; letter case counts",
            "email\nm1@x\nm1@x\nteacher@halvorn.local\nTeacher@halvorn.local\n", result(2, 2),
            { { "m1@x", "Student", "student" }, { "Teacher@halvorn.local", "Student", "student" },
                { "teacher@halvorn.local", "Demo Teacher", "teacher" } },
            {} },
        { "a byte-order mark is no part of the first header", "\xEF\xBB\xBF" "email\nn1@x\n", result(1, 0),
            { { "n1@x", "Student", "student" } }, {} },
        { "a byte-order mark alone", "\xEF\xBB\xBF", result(0, 0), {}, {} },
        { "cells lose Unicode white space at both ends",
            "email,givenname\n\xC2\xA0o1@x\xE2\x80\x83,\xE3\x80\x80Olga \n", result(1, 0), { { "o1@x", "Olga", "student" } },
            {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = import(app, c.csv);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, c.result);
        // Gathers the creation times of this case's new accounts; equal times collapse into one
        // entry.
        std::set<std::string> times;
        for (auto const& account : c.created) {
            SCOPED_TRACE(account.email);
            auto row = stored(app, account.email);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->name, account.name);
            EXPECT_EQ(row->role, account.role);
            EXPECT_TRUE(row->phone_null);
            if (account.email == "teacher@halvorn.local")
                continue; // the existing account, untouched
            // The import creates the account but makes it a member of no school.
            EXPECT_EQ(row->memberships, 0);
            EXPECT_EQ(row->created_at, row->updated_at);
            times.insert(row->created_at);
        }
        // At most one, not exactly one, because some cases create no account and leave the set
        // empty.
        EXPECT_LE(times.size(), 1u) << "one creation time per import";
        for (auto const& email : c.absent)
            EXPECT_FALSE(stored(app, email)) << email;
    }
}

// A users file as roster systems export it: a byte-order mark, CRLF lines,
// every OneRoster column, and quoted cells holding commas (the userIds and
// orgSourcedIds lists, a family name) and a doubled quote.
TEST(OneRosterImport, ReadsAUsersFileAsRosterSystemsWriteIt)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    // Binary mode keeps the carriage returns, which text mode would drop on Windows.
    std::ifstream file(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/oneroster_users.csv", std::ios::binary);
    // The extra parentheses stop this from being parsed as a function declaration.
    std::string csv((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Guards the fixture itself: if an editor or a line-ending conversion removed the mark or the
    // carriage returns, the test would no longer cover them. A file that could not be opened gives
    // empty text and fails here too.
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF") && csv.find("\r\n") != std::string::npos);
    auto reply = import(app, csv);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, result(4, 0));
    // The doubled quote in the file must arrive as a single one in the parent's name, and the
    // comma in the teacher's name must not have split the cell.
    Account const expected[] = {
        { "jim.smith@school.test", "Jim Smith", "student" },
        { "paul.miller@school.test", "Paul Miller, Jr.", "teacher" },
        { "mary.obrien@school.test", "Mary O\"Brien", "parent" },
        { "ann.admin@school.test", "Ann Admin", "admin" },
    };
    for (auto const& account : expected) {
        SCOPED_TRACE(account.email);
        auto row = stored(app, account.email);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->name, account.name);
        EXPECT_EQ(row->role, account.role);
    }
}

// Imports two accounts for each state of the setting and checks their hashes against the password
// that should apply.
TEST(OneRosterImport, EveryAccountGetsItsOwnHashOfTheImportPassword)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    struct Case {
        char const* why;
        // With nullopt the setting is left alone, which means "not set" only while no earlier case
        // has set it; that case therefore has to come first.
        std::optional<std::string> setting;
        std::string password;
    };
    // Blanks count as no setting and lead to the same password as the first case, but a value with
    // other characters is used as it stands, trailing space included.
    Case const cases[] = {
        { "no setting", std::nullopt, "plodvanix40" },
        { "a blank setting", "   ", "plodvanix40" },
        { "a set value, used untrimmed", "S3cret pass ", "S3cret pass " },
    };
    // Runs on across the cases, so no address repeats; a repeated one would be skipped and would
    // keep its earlier password.
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.setting) {
            ASSERT_TRUE(app.call("set_setting", { { "key", "oneroster_default_password" }, { "value", *c.setting } }).ok());
        }
        auto first = fixtures::numbered("p", ++n) + "@x", second = fixtures::numbered("p", ++n) + "@x";
        // The text has no final line feed, and its last line is still imported.
        ASSERT_EQ(import(app, "email\n" + first + "\n" + second).value(), result(2, 0));
        auto a = stored(app, first).value().password_hash, b = stored(app, second).value().password_hash;
        EXPECT_NE(a, b) << "a new salt for each account";
        EXPECT_TRUE(hv::verify_password(c.password, a));
        // A near miss must fail, or the check above would also pass with a verifier that accepts
        // anything.
        EXPECT_FALSE(hv::verify_password(c.password + "x", a));
    }
}

// Mixes three kinds of failing row with a good one at the end, to show that failures are collected
// by line and that the rows after them are still stored.
TEST(OneRosterImport, RowsThatFailDoNotStopTheRest)
{
    fixtures::TestApp app;
    {
        auto db = app.state().db.lock().value();
        // Makes the database refuse one particular address. RAISE(ABORT) undoes that insert alone
        // and supplies the message that the reply must repeat for the line.
        ASSERT_TRUE(db->exec_batch("CREATE TRIGGER refuse_bad BEFORE INSERT ON users WHEN NEW.email = 'bad@x'\n"
                                   "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;")
                        .ok());
    }
    // A teacher may import, but not administrator accounts, which is what the first row tests.
    app.sign_in("teacher");
    auto reply = import(app, "email,givenname,role\n"
                             "boss@x,Boss,administrator\n"
                             "bad@x,Bad,teacher\n"
                             ",Nobody,\n"
                             "fine@x,Fine,teacher\n");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, result(1, 3, { "Line 2: only an administrator can import administrator accounts",
                                     "Line 3: refused by the test", "Line 4: missing email" }));
    // Checked in the table as well, since the reply alone would not show that a refused row was
    // stored after all.
    EXPECT_FALSE(stored(app, "boss@x"));
    EXPECT_FALSE(stored(app, "bad@x"));
    EXPECT_EQ(stored(app, "fine@x").value().role, "teacher");
}

// Checks the caller first and the text second, with the sign-ins in the order that gives each
// refusal its turn.
TEST(OneRosterImport, Refusals)
{
    fixtures::TestApp app;
    EXPECT_EQ(import(app, "email\nx@x").error(), "Not authenticated");
    app.sign_in("student");
    EXPECT_EQ(import(app, "email\nx@x").error(), "Access denied");
    app.sign_in("teacher");
    // Text of no length is an error, unlike a single line feed, which imports nothing and
    // succeeds.
    EXPECT_EQ(import(app, "").error(), "Empty CSV");
    // A number is not converted to text; it is refused while the arguments are read.
    auto not_text = app.call("import_oneroster_csv", { { "csv", 5 } });
    ASSERT_FALSE(not_text.ok());
    EXPECT_EQ(not_text.error().rfind("invalid args `csv` for command `import_oneroster_csv`: ", 0), 0u) << not_text.error();
    // The first two calls carried a row that could have been imported, so this shows they were
    // refused before anything was written.
    EXPECT_FALSE(stored(app, "x@x"));
}

// The cashbook through the dispatcher on copies of the seeded database:
// the administrator gate, entries with their checks and defaults, the
// listing's bounds and order, deletion, the totals, the CSV against a
// golden file, the settings, and the invoicing connection test against a
// loopback stand-in.
#include "features/cashbook/cashbook.h"

#include "app/caller.h"
#include "app/connection_test.h"
#include "features/cashbook/records.h"
#include "features/classroom/classroom_fixtures.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "net/http_client.h"
#include "net/servers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;
namespace fixtures = hv::fixtures;
namespace test = hv::test;

namespace {

// Reads a fixture as raw bytes, since the CSV it is compared with holds carriage returns and
// newlines inside fields that text mode could alter. A file that cannot be opened gives an empty
// string, so the mistake shows up as a failed comparison in the calling test.
std::string golden(std::string const& name)
{
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An administrator working in MAIN, on a clock that stands still.
struct Cashbook {
    fixtures::TestApp app;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    std::string school;
    std::string admin;

    // The fake clock goes in before the first command runs, so default dates and creation times
    // start at 2026-03-02T09:00:00. The school and administrator ids are looked up once here,
    // because the tests use them both in expected records and to build a Caller by hand.
    Cashbook()
    {
        app.state().clock = clock.clock();
        fixtures::act_as_admin_of_main(app);
        school = fixtures::main_school(app);
        admin = fixtures::demo_user(app, "admin");
    }

    // Hands back the raw result without expecting success, so the refusal tests can read the
    // error; entry() below is the variant for rows that must be stored.
    hv::Result<json> create(json input) { return app.call("create_cashbook_entry", { { "input", std::move(input) } }); }
    // Stores an entry that has to succeed. Keys in `more` are merged last, so they add to or
    // replace the defaults, as when a test passes a currency or a linked user.
    json entry(std::string direction, std::string category, double amount, std::string date, json more = json::object())
    {
        json input = { { "direction", direction }, { "category", category }, { "amount", amount },
            { "payment_method", "cash" }, { "entry_date", date } };
        input.update(more);
        auto created = create(input);
        EXPECT_TRUE(created.ok()) << created.error();
        // Each entry gets its own creation second. Without this step two entries of the same date
        // would tie on created_at, and the listing's order between them could not be tested.
        clock.advance(std::chrono::seconds(1));
        // A failed creation has already been recorded by the expectation above; the null value
        // lets the test run on and report its other failures too.
        return created.ok() ? created.value() : json();
    }
    // Reduces a listing to its ids in the order received, so a case can check selection and order
    // in one comparison. A refused call is recorded as a failure and gives an empty list.
    std::vector<std::string> listed_ids(json args)
    {
        auto listed = app.call("list_cashbook_entries", std::move(args));
        EXPECT_TRUE(listed.ok()) << listed.error();
        std::vector<std::string> ids;
        if (listed.ok()) {
            for (auto const& e : listed.value())
                ids.push_back(e["id"]);
        }
        return ids;
    }
};

// A second school in the seeded database. Rows placed there exist but lie outside the active
// school, which tells a missing school filter apart from a plain unknown id.
std::string other_school(fixtures::TestApp& app)
{
    return fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'");
}

} // namespace

TEST(CashbookAccess, EveryCommandIsForAdministrators)
{
    // Uses the bare app and not the Cashbook fixture, because that one signs in an administrator
    // and this test is about everybody else.
    fixtures::TestApp app;
    json const entry = { { "direction", "income" }, { "category", "student_fee" }, { "amount", 1 },
        { "payment_method", "cash" } };
    std::vector<json> const calls = {
        { "get_cashbook_settings", json::object() },
        { "save_cashbook_settings", { { "input", { { "currency", "EUR" } } } } },
        { "test_invoice_ninja_connection", json::object() },
        { "list_cashbook_entries", json::object() },
        // Refused before the input is looked at.
        { "create_cashbook_entry", { { "input", { { "direction", "Income" }, { "category", "x" }, { "amount", 0 },
                                                    { "payment_method", "x" } } } } },
        { "delete_cashbook_entry", { { "id", "x" } } },
        { "get_cashbook_summary", json::object() },
        { "export_cashbook_csv", json::object() },
    };
    // Each row pairs a role with the message it must get; the null role stands for a call with
    // nobody signed in, which is answered differently from a signed-in user of the wrong role.
    fixtures::Refusal const refused[] = { { nullptr, "Not authenticated" },
        { "teacher", "Org admin access required" }, { "student", "Org admin access required" },
        { "parent", "Org admin access required" } };
    fixtures::expect_refused(app, calls, refused);
    // The refusal has to come before any write, so the table must still be empty. The count is
    // compared as text because the helper returns it that way.
    EXPECT_EQ(fixtures::count_rows(app, "cashbook_entries"), "0");
}

TEST(CashbookEntries, RefusesBadEntries)
{
    Cashbook book;
    // Both records really exist, only in the other school, so the two refusals that use them prove
    // the lookup is limited to the active school and not just that ids are checked.
    auto outsider = fixtures::add_user(book.app, "Elsewhere", "student", other_school(book.app));
    auto far_course = fixtures::add_course(book.app, "Far", other_school(book.app));
    // An input that would be accepted as it stands. Every case overlays its change on a copy, so a
    // refusal can only come from the changed fields.
    json const good = { { "direction", "income" }, { "category", "student_fee" }, { "amount", 10 },
        { "payment_method", "cash" } };
    struct Case {
        char const* why;
        json change;
        char const* message;
    };
    // The direction must match exactly, with no trimming or change of case, unlike the currency,
    // which is normalised. An empty user id counts as an id that is not found, not as no user.
    Case const cases[] = {
        { "a capital letter", { { "direction", "Income" } }, "Invalid direction" },
        { "a leading blank", { { "direction", " income" } }, "Invalid direction" },
        { "the direction is checked before the amount", { { "direction", "in" }, { "amount", 0 } },
            "Invalid direction" },
        { "an unknown category", { { "category", "fees" } }, "Invalid category" },
        { "no amount", { { "amount", 0 } }, "Amount must be greater than zero" },
        { "a negative amount", { { "amount", -5 } }, "Amount must be greater than zero" },
        { "an unknown payment method", { { "payment_method", "card" } }, "Invalid payment method" },
        { "an empty user id", { { "user_id", "" } }, "User not found in active school" },
        { "a user of another school", { { "user_id", outsider } }, "User not found in active school" },
        { "a course of another school", { { "course_id", far_course } }, "Course not found in active school" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto input = good;
        input.update(c.change);
        auto reply = book.create(input);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    // What JSON cannot carry, the core refuses all the same.
    hv::CreateCashbookEntryInput infinite;
    infinite.direction = "income";
    infinite.category = "student_fee";
    // Infinity is greater than zero, so a check for `amount > 0` alone would let it through; the
    // core also has to reject values that are not finite.
    infinite.amount = std::numeric_limits<double>::infinity();
    infinite.payment_method = "cash";
    // Calling the core directly takes what the dispatcher otherwise supplies: a locked connection,
    // a caller made of user and school, and the current time.
    auto db = book.app.state().db.lock();
    hv::Caller caller { hv::current_user(book.app.state()).value(), book.school };
    auto refused = hv::create_cashbook_entry(db.value().conn(), caller, infinite, book.clock.now());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Amount must be greater than zero");
    // The lock is given up before count_rows goes to the same database through the app.
    db.value().unlock();
    EXPECT_EQ(fixtures::count_rows(book.app, "cashbook_entries"), "0");
}

TEST(CashbookEntries, StoresWithItsDefaultsAndJoinedNames)
{
    Cashbook book;
    auto pupil = fixtures::add_user(book.app, "Ada", "student");
    auto course = fixtures::add_course(book.app, "Algebra");
    // The currency is sent with blanks and in lower case to show that it is trimmed and
    // upper-cased on the way in: \" eur \" is stored as EUR.
    auto created = book.create({ { "direction", "income" }, { "category", "student_fee" }, { "amount", 250 },
                                   { "currency", " eur " }, { "description", "Term fee" }, { "user_id", pupil },
                                   { "course_id", course }, { "payment_method", "bank" }, { "reference", "R-1" } })
                       .value();
    auto admin_name = fixtures::query_text(book.app, "SELECT name FROM users WHERE id = ?1", { book.admin });
    json expected = { { "id", created["id"] }, { "school_id", book.school }, { "direction", "income" },
        { "category", "student_fee" }, { "amount", 250.0 }, { "currency", "EUR" }, { "description", "Term fee" },
        { "user_id", pupil }, { "user_name", fixtures::query_text(book.app, "SELECT name FROM users WHERE id = ?1", { pupil }) },
        { "course_id", course }, { "course_title", "Algebra" }, { "payment_method", "bank" }, { "reference", "R-1" },
        // No date given: today by the state's clock, in UTC.
        { "entry_date", "2026-03-02" }, { "created_by", book.admin }, { "created_by_name", admin_name },
        { "created_at", "2026-03-02T09:00:00+00:00" } };
    // Comparing the whole object also catches a key that was added or dropped. It says nothing
    // about key order or about 250 against 250.0, which compare as equal in this JSON type, so the
    // raw text is checked next.
    EXPECT_EQ(created, expected);
    // Keys in the record's order, the amount a float.
    auto listed = book.app.call_text("list_cashbook_entries").value();
    // Position 1 is just after the opening bracket of the array, so this holds only if `id` is the
    // first key of the first record.
    EXPECT_EQ(listed.find("{\"id\":"), 1u);
    EXPECT_NE(listed.find("\"amount\":250.0,\"currency\":\"EUR\",\"description\""), std::string::npos) << listed;

    struct Case {
        char const* why;
        json change;
        char const* currency;
        char const* entry_date;
    };
    // Blank text counts as not given for both currency and date. A date is trimmed but not
    // validated, so 2026-13-01 is kept; the sharp s shows that upper-casing handles letters beyond
    // ASCII and may lengthen the text.
    Case const cases[] = {
        { "no currency: the settings' default", json::object(), "USD", "2026-03-02" },
        { "a blank currency and date", { { "currency", "  " }, { "entry_date", "  " } }, "USD", "2026-03-02" },
        { "a date that is no date is kept", { { "entry_date", "2026-13-01" } }, "USD", "2026-13-01" },
        { "a date with blanks around it", { { "entry_date", " 2026-02-01 " } }, "USD", "2026-02-01" },
        { "a lower-case currency with a sharp s", { { "currency", "straße" } }, "STRASSE", "2026-03-02" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // One hundredth is the smallest whole cent above zero, so these cases also show that the
        // amount check does not refuse small sums.
        json input = { { "direction", "expense" }, { "category", "other_expense" }, { "amount", 0.01 },
            { "payment_method", "online" } };
        input.update(c.change);
        auto entry = book.create(input).value();
        EXPECT_EQ(entry["currency"], c.currency);
        EXPECT_EQ(entry["entry_date"], c.entry_date);
        // Without a linked user, the id and the joined name are both present as null; the keys are
        // not left out.
        EXPECT_EQ(entry["user_id"], nullptr);
        EXPECT_EQ(entry["user_name"], nullptr);
    }
    // The default currency is read when an entry is made: after the setting changes to GBP, an
    // entry without a currency takes GBP and no longer USD.
    ASSERT_TRUE(book.app.call("save_cashbook_settings", { { "input", { { "currency", "gbp" } } } }).ok());
    EXPECT_EQ(book.entry("income", "other_income", 5, "")["currency"], "GBP");

    // A parent of the school may be linked; a deleted user leaves the entry.
    auto parent = fixtures::demo_user(book.app, "parent");
    auto linked = book.entry("income", "other_income", 5, "2026-01-01", { { "user_id", parent } });
    EXPECT_EQ(linked["user_id"], parent);
    // Deletes the user behind the application's back, so it is the database that has to clear the
    // link. The name turns null along with the id because it is looked up through the link and not
    // kept in the entry.
    fixtures::exec(book.app, "DELETE FROM users WHERE id = ?1", { pupil });
    auto after = book.app.call("list_cashbook_entries").value();
    for (auto const& e : after) {
        if (e["id"] == created["id"]) {
            EXPECT_EQ(e["user_id"], nullptr);
            EXPECT_EQ(e["user_name"], nullptr);
        }
    }
}

TEST(CashbookEntries, ListsWithinBoundsNewestFirstAndDeletesOnlyTheSchoolsOwn)
{
    Cashbook book;
    // Creation order and date order differ on purpose: February is created last but must be listed
    // last, and the two March entries share a date so that only their creation time separates
    // them.
    auto march_early = book.entry("income", "student_fee", 1, "2026-03-01")["id"];
    auto march_late = book.entry("income", "student_fee", 2, "2026-03-01")["id"];
    auto april = book.entry("expense", "teacher_salary", 3, "2026-04-01")["id"];
    auto february = book.entry("expense", "other_expense", 4, "2026-02-01")["id"];
    // Written straight to the table because the command stores entries for the caller's own
    // school. Its date is that of the March entries, so it would turn up in the one-date case if
    // the school filter were lost.
    fixtures::exec(book.app,
        "INSERT INTO cashbook_entries (id, school_id, direction, category, amount, currency, payment_method, entry_date,"
        " created_at) VALUES ('east-1', ?1, 'income', 'student_fee', 9, 'USD', 'cash', '2026-03-01', 'x')",
        { other_school(book.app) });

    struct Case {
        char const* why;
        json args;
        std::vector<json> ids;
    };
    // Bounds are inclusive and compared as text. Every date sorts after the empty string, so an
    // empty upper bound shuts out all entries while an empty lower bound lets all of them in; only
    // null or an absent key means no bound.
    Case const cases[] = {
        { "no bounds: every entry of the school, newest date then newest creation", json::object(),
            { april, march_late, march_early, february } },
        { "null bounds are no bounds", { { "fromDate", nullptr }, { "toDate", nullptr } },
            { april, march_late, march_early, february } },
        { "one date", { { "fromDate", "2026-03-01" }, { "toDate", "2026-03-01" } }, { march_late, march_early } },
        { "only an upper bound", { { "toDate", "2026-03-01" } }, { march_late, march_early, february } },
        { "an empty upper bound matches nothing", { { "toDate", "" } }, {} },
        { "an empty lower bound bounds nothing", { { "fromDate", "" } }, { april, march_late, march_early, february } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto ids = book.listed_ids(c.args);
        // The two sides are vectors of different element types, so both are turned into JSON
        // arrays, which compare element by element and in order.
        EXPECT_EQ(json(ids), json(c.ids));
    }

    EXPECT_TRUE(book.app.call("delete_cashbook_entry", { { "id", april } }).ok());
    // An id from the other school gets the same answer as one that does not exist, so the reply
    // does not reveal that the entry is there.
    for (auto const* id : { "no-such-entry", "east-1" }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(book.app.call("delete_cashbook_entry", { { "id", id } }).error(), "Entry not found");
    }
    // Deleting is not repeatable without notice: the second attempt on the same id is an error,
    // unlike the deletion of an announcement, which answers null again.
    EXPECT_EQ(book.app.call("delete_cashbook_entry", { { "id", april } }).error(), "Entry not found");
    // Five rows were stored and one was deleted: the two March entries, February and the other
    // school's row remain.
    EXPECT_EQ(fixtures::count_rows(book.app, "cashbook_entries"), "4");
}

TEST(CashbookSummary, TotalsByDirectionAndCategory)
{
    Cashbook book;
    auto summary = [&](json args = json::object()) { return book.app.call("get_cashbook_summary", std::move(args)).value(); };
    EXPECT_EQ(summary(), json({ { "currency", "USD" }, { "total_income", 0.0 }, { "total_expense", 0.0 },
                             { "balance", 0.0 }, { "student_fees", 0.0 }, { "teacher_salary", 0.0 }, { "entry_count", 0 } }));
    // The same empty summary as text, since the comparison above would accept 0 for 0.0 and
    // ignores key order. The totals must be written as floats and the count as an integer.
    EXPECT_EQ(book.app.call_text("get_cashbook_summary").value(),
        "{\"currency\":\"USD\",\"total_income\":0.0,\"total_expense\":0.0,\"balance\":0.0,\"student_fees\":0.0,"
        "\"teacher_salary\":0.0,\"entry_count\":0}");

    book.entry("expense", "other_expense", 40, "2026-03-01");
    // With a single expense and no income, the balance goes below zero and is not cut off there.
    EXPECT_EQ(summary()["balance"], -40.0);
    book.entry("income", "student_fee", 100, "2026-03-02", { { "currency", "EUR" } });
    // An expense filed as a pupil's fee counts as both.
    book.entry("expense", "student_fee", 30, "2026-03-02");
    book.entry("expense", "teacher_salary", 12.5, "2026-03-03");

    struct Case {
        char const* why;
        json args;
        double income, expense, fees, salary;
        int count;
    };
    // Over all entries the expenses are 40 + 30 + 12.5 = 82.5, and the fees are 100 + 30 = 130
    // because the category is summed whatever the direction. The EUR 100 is added without
    // conversion.
    Case const cases[] = {
        { "every entry, currencies summed together", json::object(), 100, 82.5, 130, 12.5, 4 },
        { "one date", { { "fromDate", "2026-03-02" }, { "toDate", "2026-03-02" } }, 100, 30, 130, 0, 2 },
        { "an empty upper bound counts nothing", { { "toDate", "" } }, 0, 0, 0, 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto s = summary(c.args);
        // The label is the currency from the settings, even where the sum includes an entry made
        // in EUR.
        EXPECT_EQ(s["currency"], "USD");
        EXPECT_EQ(s["total_income"], c.income);
        EXPECT_EQ(s["total_expense"], c.expense);
        // Exact comparison of doubles is sound here because all the amounts are multiples of one
        // half, which binary floating point holds without rounding; 100 - 82.5 gives exactly 17.5.
        EXPECT_EQ(s["balance"], c.income - c.expense);
        EXPECT_EQ(s["student_fees"], c.fees);
        EXPECT_EQ(s["teacher_salary"], c.salary);
        EXPECT_EQ(s["entry_count"], c.count);
    }
}

TEST(CashbookExport, WritesTheCsvOfTheListing)
{
    Cashbook book;
    // An empty cashbook still exports the header line, and it has no newline at its end.
    EXPECT_EQ(book.app.call("export_cashbook_csv").value(),
        "date,direction,category,amount,currency,payment_method,user,course,description,reference");

    // The name holds the separator and the course title holds both the separator and quotes, so
    // the joined columns need quoting just as the typed ones do.
    auto pupil = fixtures::add_user(book.app, "Lovelace, Ada", "student");
    auto course = fixtures::add_course(book.app, "Maths, \"Higher\"");
    book.entry("income", "student_fee", 12.5, "2026-03-01",
        { { "user_id", pupil }, { "course_id", course }, { "description", "Fee, spring" }, { "reference", "R \"7\"" } });
    // The third decimal is there to be rounded away: 1234567.891 is exported as 1234567.89,
    // without grouping of the thousands.
    book.entry("expense", "teacher_salary", 1234567.891, "2026-03-02", { { "description", "two\nlines" } });
    // 0.125 is held exactly in binary, so it lies right between 0.12 and 0.13 and the golden file
    // pins down which way such a tie is rounded.
    book.entry("income", "other_income", 0.125, "2026-03-03", { { "currency", "E,UR" } });
    // Dates are kept as typed, so even this column may need quoting. As text a comma sorts before
    // a hyphen, which places this entry below all the 2026-03 dates in a newest-first order.
    book.entry("expense", "other_expense", 3, "2026,03,04", { { "description", "carriage\rreturn" } });
    // Texts a spreadsheet would take for formulas, a date that is one, and
    // an amount that stays a number.
    book.entry("income", "other_income", 7.25, "=2026-03-05",
        { { "description", "=HYPERLINK(\"http://evil.test\",\"x\")" }, { "reference", "-12.50" } });
    // Sets the name directly, so the user column matches the golden file whatever text add_user
    // stored.
    fixtures::exec(book.app, "UPDATE users SET name = 'Lovelace, Ada' WHERE id = ?1", { pupil });

    auto csv = book.app.call("export_cashbook_csv").value().get<std::string>();
    EXPECT_EQ(csv, golden("cashbook_export.csv"));
    // The bounds apply to the export as they do to the listing. The row ends in a comma because
    // the reference is empty, and the line break inside the quoted description does not start a
    // new record.
    EXPECT_EQ(book.app.call("export_cashbook_csv", { { "fromDate", "2026-03-02" }, { "toDate", "2026-03-02" } }).value(),
        "date,direction,category,amount,currency,payment_method,user,course,description,reference\n"
        "2026-03-02,expense,teacher_salary,1234567.89,USD,cash,,,\"two\nlines\",");
}

TEST(CashbookSettings, SavesTheCurrencyTheAddressAndTheTokenTogether)
{
    Cashbook book;
    // Reads the settings back through the command, so the checks see what a client sees and not
    // the raw table.
    auto settings = [&] { return book.app.call("get_cashbook_settings").value(); };
    auto save = [&](json input) { return book.app.call("save_cashbook_settings", { { "input", std::move(input) } }); };
    EXPECT_EQ(book.app.call_text("get_cashbook_settings").value(),
        "{\"currency\":\"USD\",\"invoice_ninja_url\":\"\",\"invoice_ninja_configured\":false}");

    EXPECT_EQ(save({ { "currency", " gbp " } }).value()["currency"], "GBP");
    // A blank currency resets to USD; it does not keep the GBP saved just before.
    EXPECT_EQ(save({ { "currency", "  " } }).value()["currency"], "USD");

    // The address and the token are trimmed, but the trailing slash of the address is kept here
    // and dealt with when a request is built.
    auto saved = save({ { "currency", "EUR" }, { "invoice_ninja_url", " https://invoices.test/ " },
        { "invoice_ninja_token", " tok-123 " } });
    EXPECT_EQ(saved.value(), json({ { "currency", "EUR" }, { "invoice_ninja_url", "https://invoices.test/" },
                                 { "invoice_ninja_configured", true } }));
    EXPECT_EQ(fixtures::query_text(book.app, "SELECT value FROM settings WHERE key = 'cashbook_invoice_ninja_token'"),
        "tok-123");
    // A null or blank token means \"leave the stored one\", so a form that cannot show the token
    // can be saved again without losing it.
    for (auto const& token : { json(nullptr), json("   ") }) {
        SCOPED_TRACE(token.dump());
        EXPECT_EQ(save({ { "currency", "EUR" }, { "invoice_ninja_token", token } }).value()["invoice_ninja_configured"], true);
    }
    EXPECT_EQ(save({ { "currency", "EUR" } }).value()["invoice_ninja_url"], "https://invoices.test/");
    EXPECT_EQ(fixtures::query_text(book.app, "SELECT value FROM settings WHERE key = 'cashbook_invoice_ninja_token'"),
        "tok-123");
    // The reply tells whether invoicing is configured but does not contain the token itself.
    EXPECT_EQ(settings().dump().find("tok-123"), std::string::npos);

    // An empty address differs from one left out: leaving it out kept the old value above, while
    // an empty one replaces it and makes the configured flag false.
    auto cleared = save({ { "currency", "EUR" }, { "invoice_ninja_url", "" } }).value();
    EXPECT_EQ(cleared["invoice_ninja_url"], "");
    EXPECT_EQ(cleared["invoice_ninja_configured"], false);

    // A store that fails leaves every setting as it was.
    fixtures::exec(book.app, "CREATE TRIGGER refuse_token BEFORE INSERT ON settings"
                             " WHEN NEW.key = 'cashbook_invoice_ninja_token' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    // With the row gone, saving a token has to insert it, which is what the trigger refuses.
    fixtures::exec(book.app, "DELETE FROM settings WHERE key = 'cashbook_invoice_ninja_token'");
    // The currency and the address are valid and would be stored by themselves; they must be
    // undone when the token fails, which needs all three writes to share one transaction.
    auto failed = save({ { "currency", "CHF" }, { "invoice_ninja_url", "https://other.test" }, { "invoice_ninja_token", "t2" } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "disk is full");
    EXPECT_EQ(settings(), json({ { "currency", "EUR" }, { "invoice_ninja_url", "" }, { "invoice_ninja_configured", false } }));
}

namespace {

// A cashbook whose invoicing server is the stand-in.
struct Invoicing : Cashbook {
    test::HttpStandIn server;

    // Writes the settings directly, past the trimming of the save command, so a test can store an
    // untidy address. The upsert allows several calls in one test.
    void configure(std::string const& url, std::string const& token = "tok-123")
    {
        fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('cashbook_invoice_ninja_url', ?1)"
                            " ON CONFLICT(key) DO UPDATE SET value = excluded.value", { url });
        fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('cashbook_invoice_ninja_token', ?1)"
                            " ON CONFLICT(key) DO UPDATE SET value = excluded.value", { token });
    }
    hv::Result<json> run() { return app.call("test_invoice_ninja_connection"); }
};

} // namespace

TEST(CashbookConnectionTest, AsksTheServerWithTheToken)
{
    Invoicing book;
    // Blanks and extra slashes around the address must be removed when the request is built;
    // otherwise the path seen by the server would not be exactly /api/v1/clients.
    book.configure(" " + book.server.origin() + "/// ");
    book.server.reply({ "GET", "/api/v1/clients", 200, "{\"data\":[]}", {} });

    EXPECT_EQ(book.run().value(), json({ { "ok", true }, { "message", "Connected to Invoice Ninja" } }));
    auto requests = book.server.requests();
    // Stops the test if the count is wrong, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/v1/clients");
    EXPECT_EQ(requests[0].query, "per_page=1");
    EXPECT_EQ(requests[0].header("X-API-TOKEN"), "tok-123");
    EXPECT_EQ(requests[0].header("X-Requested-With"), "XMLHttpRequest");

    // An answer with an error status is still a result: the command succeeds with `ok` false and
    // passes on the status and body. Only the lack of a usable answer is an error, as the next
    // test shows.
    book.server.reply({ "GET", "/api/v1/clients", 401, "{\"message\":\"Invalid token\"}", {} });
    EXPECT_EQ(book.run().value(),
        json({ { "ok", false }, { "message", "Invoice Ninja error (401): {\"message\":\"Invalid token\"}" } }));
}

TEST(CashbookConnectionTest, FailsWithoutAnAnswer)
{
    Invoicing book;
    EXPECT_EQ(book.run().error(), "Invoice Ninja URL is not configured");
    // A stored address of nothing but blanks is treated like a missing row.
    fixtures::exec(book.app, "INSERT INTO settings (key, value) VALUES ('cashbook_invoice_ninja_url', ' ')");
    EXPECT_EQ(book.run().error(), "Invoice Ninja URL is not configured");
    // Now the address is present and the token is not, which also shows that the address is
    // checked first.
    fixtures::exec(book.app, "UPDATE settings SET value = 'https://x.test' WHERE key = 'cashbook_invoice_ninja_url'");
    EXPECT_EQ(book.run().error(), "Invoice Ninja API token is missing");

    // A redirect to another server is refused: the token stays with the
    // server it was meant for.
    test::HttpStandIn elsewhere;
    // A different port, and so a different origin, although it is on the same machine.
    auto target = "http://localhost:" + std::to_string(elsewhere.port()) + "/api/v1/clients";
    book.configure(book.server.origin());
    book.server.reply({ "GET", "/api/v1/clients", 302, "", { { "Location", target } } });
    auto redirected = book.run();
    ASSERT_FALSE(redirected.ok());
    EXPECT_NE(redirected.error().find("refused"), std::string::npos) << redirected.error();
    // The error alone would not prove that nothing was sent; the second server must have seen no
    // request at all.
    EXPECT_TRUE(elsewhere.requests().empty());

    // Nobody listening: the client's own words.
    book.configure("http://127.0.0.1:" + std::to_string(test::free_port()));
    auto unreachable = book.run();
    ASSERT_FALSE(unreachable.ok());
    EXPECT_NE(unreachable.error().find("Couldn't connect"), std::string::npos) << unreachable.error();

    // A server too slow ends at the request's time limit, here shortened.
    book.configure(book.server.origin());
    book.server.reply({ "GET", "/api/v1/clients", 200, "late", {}, 2000 });
    // The lock is needed while the request is built from the settings and is released before
    // sending, so the database is not held during a slow network call.
    auto db = book.app.state().db.lock();
    hv::Caller caller { hv::current_user(book.app.state()).value(), book.school };
    auto request = hv::invoice_ninja_test_request(db.value().conn(), caller);
    db.value().unlock();
    ASSERT_TRUE(request.ok()) << request.error();
    // The limit the application sets is checked before it is overwritten below: it must exist and
    // be at most 30 seconds.
    EXPECT_GT(request.value().options.total_timeout, std::chrono::milliseconds(0));
    EXPECT_LE(request.value().options.total_timeout, std::chrono::seconds(30));
    request.value().options.total_timeout = std::chrono::milliseconds(300);
    // Does by hand what the command does in one go, building, sending and judging, so that the
    // time limit can be changed between the steps.
    auto slow = hv::invoice_ninja_test_outcome(hv::net::send(request.value()));
    ASSERT_FALSE(slow.ok());
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
}

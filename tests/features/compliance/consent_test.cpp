// Consent rows and their log, through the administrator's commands and
// through the core that the webhook's opt-out calls, and the opt-out
// settings, on copies of the seeded database.
#include "features/compliance/consent.h"

#include "compliance_fixture.h"
#include "db/database.h"
#include "features/messaging/messaging_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

using Json = nlohmann::json;
using namespace hv;
namespace c = hv::compliance_test;
namespace m = hv::messaging_test;

namespace {

// Reads the stored row past the commands, as the array [opted_in, opted_in_at, source], so tests
// can compare it in one piece. It holds the database lock until it returns, so tests call it after
// their own lock scope has closed.
Json consent_row(fixtures::TestApp& app, std::string const& user)
{
    auto db = app.state().db.lock();
    auto row = db.value()->query_row("SELECT opted_in, opted_in_at, source FROM whatsapp_consent WHERE user_id = ?1",
        { user });
    // A user without a consent row gives JSON null, which differs from a row whose time and source
    // are null.
    if (!row.value())
        return nullptr;
    auto const& r = *row.value();
    // The first element is a number, so the braces build a JSON array and not an object. The flag
    // stays the stored integer: 1 or 0, never true or false.
    return { r.integer(0), r.opt_text(1) ? Json(*r.opt_text(1)) : Json(), r.opt_text(2) ? Json(*r.opt_text(2)) : Json() };
}

// The count comes back as text, so it is compared with "0" and not with 0.
std::string log_count(fixtures::TestApp& app)
{
    return fixtures::count_rows(app, "whatsapp_consent_log");
}

} // namespace

// The clock moves on a minute between the calls, which gives the three log rows different times
// and makes both the order of the list and the rewritten row time visible.
TEST(WhatsAppConsent, EveryCallRewritesTheRowAndAppendsToTheLog)
{
    c::Admin a;
    auto group = m::add_group(a.app, m::demo_course(a.app), "Class", "custom");
    auto ada = m::add_member(a.app, group, "Ada", "+15550000001", std::nullopt);
    auto const first = a.clock.text();

    // The assertion inside leaves the lambda alone, not the test, so after a failed call the
    // checks below still run. Success answers null, which is why the effect is read back
    // separately.
    auto set = [&](bool opted_in) {
        auto reply = a.app.call("set_whatsapp_consent", { { "userId", ada }, { "optedIn", opted_in } });
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_TRUE(reply.value().is_null());
    };
    set(true);
    // The table holds the integer 1 where the commands show true.
    EXPECT_EQ(consent_row(a.app, ada), Json({ 1, first, "admin" }));
    // The member list reads the same row the broadcasts do.
    EXPECT_EQ(a.app.call("list_whatsapp_group_members", { { "groupId", group } }).value()[0]["opted_in"], true);

    a.clock.advance(std::chrono::minutes(1));
    auto const second = a.clock.text();
    set(true); // unchanged consent, logged all the same, its time moved on
    EXPECT_EQ(consent_row(a.app, ada), Json({ 1, second, "admin" }));

    a.clock.advance(std::chrono::minutes(1));
    auto const third = a.clock.text();
    set(false);
    EXPECT_EQ(consent_row(a.app, ada), Json({ 0, third, "admin" }));
    EXPECT_EQ(a.app.call("list_whatsapp_group_members", { { "groupId", group } }).value()[0]["opted_in"], false);

    auto log = a.app.call("list_whatsapp_consent_log", { { "userId", ada } });
    ASSERT_TRUE(log.ok()) << log.error();
    // Three calls give three rows, the repeated opt-in included, while the consent table still has
    // one row for her.
    ASSERT_EQ(log.value().size(), 3u);
    // Kept as a copy because its generated id is needed again for the exact text at the end.
    Json const newest = log.value()[0];
    EXPECT_EQ(newest["user_id"], ada);
    EXPECT_EQ(newest["opted_in"], false);
    EXPECT_EQ(newest["source"], "admin");
    EXPECT_TRUE(newest["note"].is_null());
    EXPECT_EQ(newest["created_at"], third);
    // A UUID written out is 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(newest["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(log.value()[1]["created_at"], second);
    EXPECT_EQ(log.value()[2]["created_at"], first);
    EXPECT_EQ(log.value()[2]["opted_in"], true);

    // The plain Json type sorts its keys, so the order of the keys can only be checked on the raw
    // text. Limit 1 leaves the newest row, the opt-out.
    auto text = a.app.call_text("list_whatsapp_consent_log", { { "userId", ada }, { "limit", 1 } });
    EXPECT_EQ(text.value(), "[{\"id\":" + newest["id"].dump() + ",\"user_id\":\"" + ada
            + "\",\"opted_in\":false,\"source\":\"admin\",\"note\":null,\"created_at\":\"" + third + "\"}]");
}

// An unknown id, a user of another school and an empty id must all give the same message, so the
// caller cannot learn from the error that the outsider exists.
TEST(WhatsAppConsent, AUserOutsideTheSchoolFailsLikeAnUnknownOneAndWritesNothing)
{
    c::Admin a;
    auto east = fixtures::query_text(a.app, "SELECT id FROM schools WHERE code = 'EAST'");
    auto outsider = fixtures::add_user(a.app, "Far", "student", east);
    // The seeded database may already hold consent rows, so their number is compared before and
    // after. The log is expected to start empty and is checked against zero.
    auto const consents = fixtures::count_rows(a.app, "whatsapp_consent");
    for (auto const& user : { std::string("no-such-user"), outsider, std::string() }) {
        SCOPED_TRACE(user);
        auto reply = a.app.call("set_whatsapp_consent", { { "userId", user }, { "optedIn", true } });
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(fixtures::count_rows(a.app, "whatsapp_consent"), consents);
    EXPECT_EQ(log_count(a.app), "0");
    // The core itself refuses an unknown user the database's way.
    auto db = a.app.state().db.lock();
    // This call goes straight to the connection, with no command and no acting administrator in
    // between, so the refusal comes from the foreign key on the user.
    auto done = record_whatsapp_consent(db.value().conn(), "no-such-user", false, "inbound_unsubscribe", "STOP");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "FOREIGN KEY constraint failed");
}

// The row starts as an opt-in with an old time and another source, so all three columns have to
// change for the check to pass.
TEST(WhatsAppConsent, InboundOptOutRecordsItsSourceAndNote)
{
    c::Admin a;
    auto ada = fixtures::add_user(a.app, "Ada", "student");
    fixtures::exec(a.app, "INSERT INTO whatsapp_consent (user_id, opted_in, opted_in_at, source) VALUES (?1, 1, ?2, 'seed')",
        { ada, std::string("2026-01-01T00:00:00+00:00") });
    // The core is handed the standing clock's time, so the row and the log entry can both be
    // compared with the clock's text exactly.
    auto at = a.clock.now();
    {
        // The lock ends with this block, because the row helper and the log command below need the
        // database again.
        auto db = a.app.state().db.lock();
        auto done = record_whatsapp_consent(db.value().conn(), ada, false, "inbound_unsubscribe", "Stop", at);
        ASSERT_TRUE(done.ok()) << done.error();
    }
    EXPECT_EQ(consent_row(a.app, ada), Json({ 0, a.clock.text(), "inbound_unsubscribe" }));
    auto log = a.app.call("list_whatsapp_consent_log", { { "userId", ada } }).value();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["opted_in"], false);
    EXPECT_EQ(log[0]["source"], "inbound_unsubscribe");
    // The note keeps the letter case it was given: "Stop", not "STOP".
    EXPECT_EQ(log[0]["note"], "Stop");
    EXPECT_EQ(log[0]["created_at"], a.clock.text());
}

// The lock is held to the end of the test, so everything below reads and writes through this one
// connection and not through the app's helpers.
TEST(WhatsAppConsent, RowAndLogTakeEffectTogether)
{
    c::Admin a;
    auto ada = fixtures::add_user(a.app, "Ada", "student");
    auto db = a.app.state().db.lock();
    auto& conn = db.value().conn();

    // Inside the caller's transaction the writes wait for its commit...
    {
        auto tx = db::Transaction::begin(conn);
        ASSERT_TRUE(tx.ok()) << tx.error();
        // SQLite refuses a plain BEGIN while a transaction is open, so this call can only succeed
        // if the core nests its writes in the caller's transaction.
        ASSERT_TRUE(record_whatsapp_consent(conn, ada, true, "admin", std::nullopt).ok());
        // ...and go with its rollback.
    }
    // The block ended without a commit, so the transaction's destructor rolled back, and the
    // consent row that had been written successfully went with it.
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM whatsapp_consent WHERE user_id = ?1", { ada }).value()->integer(0), 0);

    // A failure undoes only its own writes; the caller's transaction goes on.
    {
        auto tx = db::Transaction::begin(conn);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(conn.execute("INSERT INTO settings (key, value) VALUES ('outer_work', 'kept')").ok());
        // The failure comes between the caller's own insert and its commit. Were the whole
        // transaction rolled back here, the commit or the read of outer_work below would fail.
        EXPECT_FALSE(record_whatsapp_consent(conn, "no-such-user", true, "admin", std::nullopt).ok());
        ASSERT_TRUE(tx.value().commit().ok());
    }
    EXPECT_EQ(conn.query_row("SELECT value FROM settings WHERE key = 'outer_work'").value()->text(0), "kept");

    // A log row that cannot be written takes the consent change back with it.
    ASSERT_TRUE(conn.exec_batch("CREATE TEMP TRIGGER refuse_log BEFORE INSERT ON whatsapp_consent_log\n"
                                "BEGIN SELECT RAISE(ABORT, 'log is full'); END")
                    .ok());
    // No transaction is open here, so the core alone must keep row and log together. The trigger
    // is temporary: it belongs to this connection and disappears with it.
    auto done = record_whatsapp_consent(conn, ada, true, "admin", std::nullopt);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "log is full");
    // Ada had no row before the refused call, since the first block was rolled back, so zero means
    // that the new row was taken back too.
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM whatsapp_consent WHERE user_id = ?1", { ada }).value()->integer(0), 0);
}

TEST(ComplianceSettings, StoredValuesReadWithTheirDefaults)
{
    c::Admin a;
    // An absent optional means that no row is stored, which is not the same as a stored empty
    // text: an absent flag reads as on, while a stored "1" reads as off.
    struct Case {
        char const* why;
        std::optional<std::string> automatic;
        std::optional<std::string> keywords;
        bool auto_unsubscribe;
        std::string read_keywords;
    };
    std::string const fallback = default_unsubscribe_keywords;
    // The flag is on when absent or exactly "true"; case and blanks count. Keywords fall back to
    // the default when absent or blank, and otherwise come back as stored, outer blanks included.
    Case const cases[] = {
        { "nothing stored", std::nullopt, std::nullopt, true, fallback },
        { "true", "true", "STOP", true, "STOP" },
        { "upper-case TRUE is off", "TRUE", " stop , Opt out ", false, " stop , Opt out " },
        { "1 is off", "1", "", false, fallback },
        { "false", "false", " \t ", false, fallback },
        { "true with a blank", "true ", std::nullopt, false, fallback },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.why);
        // The cases share one database, so both rows are removed first; otherwise a case that
        // stores nothing would read the value of the case before it.
        fixtures::exec(a.app, "DELETE FROM settings WHERE key IN ('whatsapp_auto_unsubscribe', "
                              "'whatsapp_unsubscribe_keywords')");
        if (k.automatic)
            c::store_setting(a.app, "whatsapp_auto_unsubscribe", *k.automatic);
        if (k.keywords)
            c::store_setting(a.app, "whatsapp_unsubscribe_keywords", *k.keywords);
        auto reply = a.app.call("get_whatsapp_compliance_settings");
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value(), Json({ { "auto_unsubscribe", k.auto_unsubscribe }, { "unsubscribe_keywords", k.read_keywords } }));
        // The lock is released at the end of each round, before the next one deletes and stores
        // through the app again.
        auto db = a.app.state().db.lock();
        auto loaded = load_compliance_settings(db.value().conn());
        EXPECT_EQ(loaded.auto_unsubscribe, k.auto_unsubscribe);
        EXPECT_EQ(loaded.unsubscribe_keywords, k.read_keywords);
    }
    // The messaging pages of teachers read them too.
    fixtures::act_as(a.app, fixtures::demo_user(a.app, "teacher"));
    // The acting user is now a teacher, and the read must not be limited to administrators.
    EXPECT_TRUE(a.app.call("get_whatsapp_compliance_settings").ok());
}

TEST(ComplianceSettings, SaveTrimsTheKeywordsAndAnswersWhatIsStored)
{
    c::Admin a;
    // The command expects its record under the key "input"; the test cases supply just the record
    // itself.
    auto save = [&](Json input) { return a.app.call("save_whatsapp_compliance_settings", { { "input", input } }); };

    // Trimming takes the outer blanks and leaves the one before the comma. The unknown key "extra"
    // is ignored, not refused.
    auto saved = save({ { "auto_unsubscribe", false }, { "unsubscribe_keywords", " stop , Opt out " }, { "extra", 1 } });
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), Json({ { "auto_unsubscribe", false }, { "unsubscribe_keywords", "stop , Opt out" } }));
    EXPECT_EQ(c::setting(a.app, "whatsapp_auto_unsubscribe"), "false");
    EXPECT_EQ(c::setting(a.app, "whatsapp_unsubscribe_keywords"), "stop , Opt out");

    saved = save({ { "auto_unsubscribe", true }, { "unsubscribe_keywords", "   " } });
    ASSERT_TRUE(saved.ok()) << saved.error();
    // For blank keywords the answer shows the default while the row holds an empty text: the
    // default is applied on reading and is not copied into the table.
    EXPECT_EQ(saved.value(), Json({ { "auto_unsubscribe", true }, { "unsubscribe_keywords", default_unsubscribe_keywords } }));
    EXPECT_EQ(c::setting(a.app, "whatsapp_auto_unsubscribe"), "true");
    EXPECT_EQ(c::setting(a.app, "whatsapp_unsubscribe_keywords"), "");

    // A bad record is refused before anything is stored.
    for (Json const& bad : { Json({ { "auto_unsubscribe", false } }),
             Json({ { "auto_unsubscribe", "false" }, { "unsubscribe_keywords", "STOP" } }), Json("STOP") }) {
        SCOPED_TRACE(bad.dump());
        // The three records lack a field, carry a text where a boolean belongs, or are no object
        // at all.
        EXPECT_FALSE(save(bad).ok());
    }
    auto refused = save(Json("STOP"));
    EXPECT_NE(refused.error().find("struct SaveWhatsAppComplianceSettingsInput"), std::string::npos) << refused.error();
    // The values are still those of the last good save. Two of the bad records carried a false
    // flag or other keywords, so a partial write would show here.
    EXPECT_EQ(c::setting(a.app, "whatsapp_auto_unsubscribe"), "true");
    EXPECT_EQ(c::setting(a.app, "whatsapp_unsubscribe_keywords"), "");
}

TEST(ConsentLog, LimitsFiltersAndNewestFirst)
{
    c::Admin a;
    auto ada = fixtures::add_user(a.app, "Ada", "student");
    auto bob = fixtures::add_user(a.app, "Bob", "teacher");
    auto east = fixtures::query_text(a.app, "SELECT id FROM schools WHERE code = 'EAST'");
    auto far = fixtures::add_user(a.app, "Far", "student", east);
    // 505 rows of Ada, one newer of Bob, the newest of a user of another school.
    fixtures::exec(a.app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 505)\n"
                          "INSERT INTO whatsapp_consent_log (id, user_id, opted_in, source, note, created_at)\n"
                          "SELECT 'log-' || i, ?1, i % 2, 'admin', NULL,\n"
                          "    printf('2026-01-01T%02d:%02d:00+00:00', i / 60, i % 60) FROM n",
        { ada });
    // Ada's row i lies i minutes into 1 January, so log-505 at 08:25 is her newest. Bob's row is a
    // month later, and the outsider's is later still, so it would lead the list if the school were
    // not checked.
    fixtures::exec(a.app, "INSERT INTO whatsapp_consent_log (id, user_id, opted_in, source, note, created_at)\n"
                          "VALUES ('bob-1', ?1, 0, 'inbound_unsubscribe', 'STOP', '2026-02-01T00:00:00+00:00'),\n"
                          "       ('far-1', ?2, 1, 'admin', NULL, '2026-03-01T00:00:00+00:00')",
        { bob, far });

    // A null first_id marks a case that expects no rows, where there is no first element to look
    // at.
    struct Case {
        char const* why;
        Json args;
        std::size_t rows;
        char const* first_id;
    };
    // The default is 100 and the limit is held between 1 and 500: -5 becomes 1, and 1000 gives 500
    // of the 506 rows visible to this school. An empty user id means no filter, but a blank one is
    // not trimmed and matches nobody.
    Case const cases[] = {
        { "no limit", Json::object(), 100, "bob-1" },
        { "null arguments", { { "userId", nullptr }, { "limit", nullptr } }, 100, "bob-1" },
        { "limit 0", { { "limit", 0 } }, 1, "bob-1" },
        { "a negative limit", { { "limit", -5 } }, 1, "bob-1" },
        { "above the cap", { { "limit", 1000 } }, 500, "bob-1" },
        { "one user", { { "userId", ada }, { "limit", 3 } }, 3, "log-505" },
        { "an empty user id lists everybody", { { "userId", "" }, { "limit", 2 } }, 2, "bob-1" },
        { "a blank user id is an id like any other", { { "userId", " " } }, 0, nullptr },
        { "a user of another school", { { "userId", far } }, 0, nullptr },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.why);
        auto log = a.app.call("list_whatsapp_consent_log", k.args);
        ASSERT_TRUE(log.ok()) << log.error();
        ASSERT_EQ(log.value().size(), k.rows);
        if (k.first_id) {
            EXPECT_EQ(log.value()[0]["id"], k.first_id);
        }
    }
    // The flag was stored as i % 2, so 505 reads as true and 504 as false.
    auto ones = a.app.call("list_whatsapp_consent_log", { { "userId", ada }, { "limit", 2 } }).value();
    EXPECT_EQ(ones[1]["id"], "log-504");
    EXPECT_EQ(ones[0]["opted_in"], true);
    EXPECT_EQ(ones[1]["opted_in"], false);
    // A fractional limit is refused, not rounded.
    EXPECT_FALSE(a.app.call("list_whatsapp_consent_log", { { "limit", 2.5 } }).ok());
}

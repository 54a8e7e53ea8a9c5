// SMTP settings, the e-mail log and the digest by mail, through a real SMTP
// server (aiosmtpd) on loopback.
#include "features/parents/email.h"

#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "net/servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

using Json = nlohmann::json;
namespace fixtures = hv::fixtures;
namespace db = hv::db;
using namespace hv;

namespace {

// Read in binary so that line ends reach the comparison unchanged. A file that cannot be opened
// gives an empty string, so a wrong path shows up as a text mismatch in the calling test.
std::string golden(std::string const& name)
{
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parse result is dereferenced without a check, so pass only literals that are valid RFC 3339
// times.
TimePoint at(char const* text) { return *parse_rfc3339(text); }

// Mail options for the tests: the loopback certificates are accepted as authority for STARTTLS,
// and a send may take at most 20 seconds in all.
MailDelivery delivery_at(char const* time)
{
    MailDelivery d;
    d.ca_file = test::loopback_certificates().ca_file;
    d.total_timeout = std::chrono::seconds(20);
    // The time is captured by value because the clock is called long after this function has
    // returned. It gives the same moment at each call, which makes the dates in subjects and
    // settings predictable.
    d.clock = [t = at(time)] { return t; };
    return d;
}

// The family of the digest page's golden file (its parent at
// "ada@example.org"), and no other linked parent.
struct Family {
    // Must stay the first member: the users below are created in it by their initializers, and
    // members are initialized in the order they are declared.
    fixtures::TestApp app;
    std::string parent = fixtures::add_user(app, "Ada <Lovelace>", "parent");
    std::string pupil = fixtures::add_user(app, "Byron & Co", "student");
    std::string admin = fixtures::demo_user(app, "admin");

    Family()
    {
        // Replaces the delivery options the commands send with. A test that wants its own must set
        // them after it has built a Family, or this line overwrites them.
        set_mail_delivery(delivery_at("2026-03-04T05:06:07Z"));
        // The demo data's links would add recipients to the batch runs and change their counts.
        fixtures::exec(app, "DELETE FROM parent_links");
        fixtures::exec(app, "UPDATE users SET email = 'ada@example.org' WHERE id = ?1", { parent });
        auto course = fixtures::add_course(app, "Maths \"A\"");
        fixtures::enrol(app, course, pupil);
        // The names in this family hold angle brackets, quotes, an ampersand and an apostrophe on
        // purpose, so the digest has to cope with characters that mean something in HTML.
        auto essay = fixtures::add_assignment(app, course, "Essay <1>", 10);
        fixtures::add_rubric(app, essay,
            R"([{"id":"c1","name":"Clarity","max_points":4},{"id":"c2","name":"Structure","max_points":3}])");
        // The points refer to the rubric above by criterion id, so the ids in both texts must stay
        // the same.
        fixtures::add_grade(app, essay, pupil, 8.0, db::Null {},
            std::string(R"([{"criterion_id":"c1","points":3.0},{"criterion_id":"c2","points":2.5}])"));
        // Ungraded and due on 1 March, three days before the fixed clock. The assignment after it
        // has no due date at all.
        fixtures::add_assignment(app, course, "Kid's project", 12, "2026-01-02T00:00:00+00:00",
            std::string("2026-03-01T00:00:00+00:00"));
        fixtures::add_assignment(app, course, "Reading", 5, "2026-01-03T00:00:00+00:00");
        link(parent);
        // The demo administrator's first school by name is another one.
        fixtures::act_as(app, admin);
        set_active_school_id(app.state(), fixtures::main_school(app));
    }

    // Links any user id to the one pupil without looking at the role, which lets the batch test
    // link a teacher.
    void link(std::string const& p)
    {
        fixtures::exec(app, "INSERT INTO parent_links (id, parent_id, student_id, created_at) VALUES (?1, ?2, ?3, 'x')",
            { new_uuid(), p, pupil });
    }

    // Saves through the real command, so an administrator must be signed in, as the constructor
    // leaves it. The assertion in here only leaves this function: a calling test goes on after a
    // failure, though it is marked as failed.
    void configure(std::uint16_t port, bool tls, std::string const& user)
    {
        auto saved = app.call("save_smtp_settings",
            { { "input",
                { { "host", "127.0.0.1" }, { "port", port }, { "username", user },
                    { "from", "Office <office@school.example>" }, { "use_tls", tls },
                    { "password", " secret-password " } } } });
        ASSERT_TRUE(saved.ok()) << saved.error();
        // The whole reply is searched, not one field, so the password may not turn up anywhere in
        // it.
        EXPECT_EQ(saved.value().dump().find("secret-password"), std::string::npos);
        EXPECT_EQ(saved.value()["configured"], true);
    }

    // kind:status:recipient:subject:error of every log row, by recipient, kind and error.
    std::string log_rows()
    {
        // A missing error reads as `-`, and an empty log gives an empty string, because joining no
        // rows yields NULL. The sorting inside the subquery makes the result independent of the
        // order in which mails were sent.
        return fixtures::query_text(app,
            "SELECT coalesce(group_concat(kind || ':' || status || ':' || recipient || ':' || subject || ':' "
            "|| coalesce(error, '-'), '|'), '') FROM (SELECT * FROM email_log ORDER BY recipient, kind, error)");
    }
};

} // namespace

TEST(Mail, TestMailAndDigestsArriveOverStartTlsWithAuth)
{
    test::SmtpStandInOptions options;
    options.tls = test::SmtpStandInOptions::Tls::starttls;
    test::SmtpStandIn server(options);
    Family f;
    // TLS is switched on and the user name is set; the checks on each mail below expect both to
    // have reached the server.
    f.configure(server.port(), true, "teacher");

    // The blanks around the recipient are trimmed: the server later sees the bare address in the
    // envelope.
    auto tested = f.app.call("test_smtp_connection", { { "testRecipient", " parent@example.org " } });
    ASSERT_TRUE(tested.ok()) << tested.error();
    EXPECT_EQ(tested.value(), Json::parse(R"({"ok":true,"message":"Test email sent"})"));

    // To another address on the administrator's word, then to the parent's
    // own on theirs.
    auto sent = f.app.call("send_parent_digest_email",
        { { "input", { { "parent_id", f.parent }, { "to_email", " grace@example.org " } } } });
    ASSERT_TRUE(sent.ok()) << sent.error();
    // The reply names the plain subject. The mail itself and the log row of a successful send
    // carry the date after it.
    EXPECT_EQ(sent.value(),
        Json::parse(R"({"recipient":"grace@example.org","subject":"Halvorn weekly digest","message":"Digest email sent"})"));
    // The parent gives no address, so the one stored for their account is used.
    fixtures::act_as(f.app, f.parent);
    auto own = f.app.call("send_parent_digest_email", { { "input", { { "parent_id", f.parent } } } });
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(own.value()["recipient"], "ada@example.org");

    // The checks by index below rely on the order of sending: the test mail, then the digest to
    // the other address, then the parent's own.
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 3u);
    for (auto const& mail : mails) {
        EXPECT_EQ(mail.ehlo, "[127.0.0.1]");
        EXPECT_TRUE(mail.tls);
        EXPECT_EQ(mail.auth_user, "teacher");
        // The envelope takes only the address out of the configured sender, while the header in
        // the next check keeps the display name.
        EXPECT_EQ(mail.mail_from, "office@school.example");
        EXPECT_EQ(mail.from, "Office <office@school.example>");
        EXPECT_EQ(mail.content_type, "text/html");
        ASSERT_EQ(mail.parts.size(), 1u);
        EXPECT_EQ(mail.parts[0].charset, "utf-8");
        EXPECT_TRUE(mail.defects.empty());
    }
    EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string> { "parent@example.org" });
    EXPECT_EQ(mails[0].subject, "Halvorn SMTP test");
    EXPECT_EQ(mails[0].parts[0].text, "<p>Halvorn SMTP connection test succeeded.</p>");
    EXPECT_EQ(mails[1].to, "grace@example.org");
    EXPECT_EQ(mails[2].to, "ada@example.org");
    // Both digests must match the same golden text, whoever asked for them and wherever they went.
    // The date in the subject comes from the fixed clock.
    for (auto const* mail : { &mails[1], &mails[2] }) {
        EXPECT_EQ(mail->subject, "Halvorn weekly digest \xE2\x80\x94 2026-03-04");
        EXPECT_EQ(mail->parts[0].text, golden("parent_digest.html"));
    }
    // Sorted by recipient, so ada stands before grace although her mail was sent later.
    EXPECT_EQ(f.log_rows(),
        "parent_digest:sent:ada@example.org:Halvorn weekly digest \xE2\x80\x94 2026-03-04:-"
        "|parent_digest:sent:grace@example.org:Halvorn weekly digest \xE2\x80\x94 2026-03-04:-"
        "|test:sent:parent@example.org:Halvorn SMTP test:-");
}

TEST(Mail, RefusalsOfSingleSendsAreAnsweredAndLogged)
{
    test::SmtpStandInOptions options;
    // No login methods are offered here, which goes with the empty user name given to `configure`
    // below.
    options.mechanisms = "";
    // Each entry pairs a recipient with the reply the server refuses it with.
    options.refuse = { "bad@example.org=550 5.1.1 no such user" };
    test::SmtpStandIn server(options);
    Family f;

    // Without a configuration nothing is sent and nothing logged.
    EXPECT_EQ(f.app.call("test_smtp_connection", { { "testRecipient", "a@example.org" } }).error(),
        "SMTP host is not configured");
    // Both commands have to run before `configure` is called, as they test the state in which no
    // host is stored.
    EXPECT_EQ(f.app.call("send_parent_digest_email", { { "input", { { "parent_id", f.parent } } } }).error(),
        "SMTP host is not configured");
    EXPECT_EQ(f.log_rows(), "");

    f.configure(server.port(), false, "");
    auto refused = f.app.call("test_smtp_connection", { { "testRecipient", "bad@example.org" } });
    // A failed test mail is still a successful command: the failure is in the `ok` and `message`
    // fields. The digest command further down returns the same failure as its error instead.
    ASSERT_TRUE(refused.ok()) << refused.error();
    // The server's `550 5.1.1 no such user` is split: the code goes into the brackets and the rest
    // follows the colon.
    EXPECT_EQ(refused.value(), Json::parse(R"({"ok":false,"message":"permanent error (550): 5.1.1 no such user"})"));
    // Trimming leaves nothing of this recipient, so it is refused as an address and is logged
    // below with an empty recipient.
    auto blank = f.app.call("test_smtp_connection", { { "testRecipient", "  " } });
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank.value()["message"], "Invalid recipient address: Missing domain or user");

    auto teacher = fixtures::demo_user(f.app, "teacher");
    auto no_address = fixtures::add_user(f.app, "No address", "parent");
    fixtures::exec(f.app, "UPDATE users SET email = ' ' WHERE id = ?1", { no_address });
    struct Case {
        char const* what;
        Json input;
        char const* error;
    };
    // The administrator is still signed in, so naming other addresses is allowed and each case
    // reaches its own refusal. A line end inside an address would otherwise start a header of its
    // own in the mail. The teacher exists as a user but does not have the parent role.
    Case const cases[] = {
        { "a refusing server", { { "parent_id", f.parent }, { "to_email", "bad@example.org" } },
            "permanent error (550): 5.1.1 no such user" },
        { "a header broken by a line end", { { "parent_id", f.parent }, { "to_email", "x@example.org\r\nBcc: y@example.org" } },
            "Invalid recipient address: Invalid email user" },
        { "no parent", { { "parent_id", teacher } }, "Parent not found" },
        { "no address", { { "parent_id", no_address } }, "Parent has no email address" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.app.call("send_parent_digest_email", { { "input", c.input } }).error(), c.error);
    }
    // Nothing was accepted in the whole test, neither the refused recipients nor the malformed
    // ones.
    EXPECT_TRUE(server.mails().empty());
    // The empty recipient sorts first, then the refused one by kind. When no address could be
    // determined the row says `unknown`, and those two rows are ordered by their error text.
    // Failed digests are logged under the subject without a date.
    EXPECT_EQ(f.log_rows(),
        "test:failed::Halvorn SMTP test:Invalid recipient address: Missing domain or user"
        "|parent_digest:failed:bad@example.org:Halvorn weekly digest:permanent error (550): 5.1.1 no such user"
        "|test:failed:bad@example.org:Halvorn SMTP test:permanent error (550): 5.1.1 no such user"
        "|parent_digest:failed:unknown:Halvorn weekly digest:Parent has no email address"
        "|parent_digest:failed:unknown:Halvorn weekly digest:Parent not found"
        "|parent_digest:failed:x@example.org\r\nBcc: y@example.org:Halvorn weekly digest:Invalid recipient address: "
        "Invalid email user");
    // The log holds six rows by now, so the two returned show that the limit is applied.
    EXPECT_EQ(f.app.call("list_email_log", { { "limit", 2 } }).value().size(), 2u);
}

TEST(Mail, ABatchSendsToEveryLinkedParentAndRecordsTheRun)
{
    test::SmtpStandInOptions options;
    options.mechanisms = "";
    options.refuse = { "bad@example.org=550 5.1.1 no such user" };
    test::SmtpStandIn server(options);
    Family f;
    f.configure(server.port(), false, "");
    auto bad = fixtures::add_user(f.app, "Bad", "parent");
    auto blank = fixtures::add_user(f.app, "Blank", "parent");
    auto teacher = fixtures::demo_user(f.app, "teacher");
    // The server refuses this address, while the blank one set next leaves nothing to send to.
    // Together with ada they give a failure, a skip and a success in one run.
    fixtures::exec(f.app, "UPDATE users SET email = 'bad@example.org' WHERE id = ?1", { bad });
    fixtures::exec(f.app, "UPDATE users SET email = ' ' WHERE id = ?1", { blank });
    // A teacher linked as a parent is counted but never mailed.
    for (auto const& p : { bad, blank, teacher })
        f.link(p);

    auto batch = f.app.call("run_scheduled_digest_now");
    ASSERT_TRUE(batch.ok()) << batch.error();
    // Four people are linked, but the three counts add up to three, so one of them appears in
    // none. Only the failure contributes an error text.
    EXPECT_EQ(batch.value(),
        Json::parse(R"({"sent":1,"failed":1,"skipped":1,"errors":["permanent error (550): 5.1.1 no such user"]})"));
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_FALSE(mails[0].tls);
    EXPECT_EQ(mails[0].auth_user, "");
    EXPECT_EQ(mails[0].to, "ada@example.org");
    EXPECT_EQ(mails[0].parts[0].text, golden("parent_digest.html"));
    // Only attempts to send leave a row: there is one for the success and one for the failure, and
    // nothing for the blank address.
    EXPECT_EQ(f.log_rows(),
        "parent_digest:sent:ada@example.org:Halvorn weekly digest \xE2\x80\x94 2026-03-04:-"
        "|parent_digest:failed:bad@example.org:Halvorn weekly digest:permanent error (550): 5.1.1 no such user");

    ASSERT_TRUE(f.app.call("set_digest_email_settings", { { "input", { { "enabled", true }, { "interval", "daily" } } } })
                    .ok());
    auto status = f.app.call("get_digest_email_status");
    ASSERT_TRUE(status.ok()) << status.error();
    // The run was recorded although one mail failed, since another was sent. Its time is that of
    // the fixed clock, and the next one is due a day later. All four linked users are counted
    // here, the teacher and the blank address included.
    EXPECT_EQ(status.value(),
        Json::parse(R"({"settings":{"enabled":true,"interval":"daily"},"smtp_configured":true,"parent_count":4,)"
                    R"("last_run_at":"2026-03-04T05:06:07+00:00","next_due_at":"2026-03-05T05:06:07+00:00"})"));
}

TEST(Mail, ARunInWhichEveryMailFailedIsNotRecorded)
{
    Family f;
    // Nothing listens on this port, so the single mail fails while connecting.
    f.configure(test::free_port(), false, "");
    auto batch = f.app.call("run_scheduled_digest_now");
    ASSERT_TRUE(batch.ok()) << batch.error();
    EXPECT_EQ(batch.value()["failed"], 1);
    // Only the beginning is compared, because the rest of the text depends on the system's own
    // error message.
    EXPECT_TRUE(batch.value()["errors"][0].get<std::string>().starts_with("Connection error: ")) << batch.value();
    // With no last run stored, the failed run does not push the next one back by an interval. The
    // failure itself is still logged, as the next check shows.
    EXPECT_EQ(fixtures::query_text(f.app, "SELECT CAST(count(*) AS TEXT) FROM settings WHERE key = 'digest_email_last_at'"), "0");
    EXPECT_EQ(fixtures::query_text(f.app, "SELECT CAST(count(*) AS TEXT) FROM email_log WHERE status = 'failed'"), "1");
}

namespace {

// An SMTP server that greets each client only once it has taken the
// Database lock itself, then refuses it with "554 lock was free". A client
// sending while holding the lock gets no greeting and times out instead.
class LockGatedServer {
public:
    // Opens the port at once, so `port()` is valid as soon as the object exists. The client count
    // must cover every connection the test makes, because the thread ends after that many.
    LockGatedServer(Database db, int clients)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the system choose a free one, and `getsockname` then reads back which it
        // was.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(address.sin_port);
        // Started last, when the socket and the port are set. The lambda uses `this`, so the
        // thread has to end before the object does; the destructor sees to that.
        m_thread = std::thread([this, db = std::move(db), clients] {
            for (int i = 0; i < clients; ++i) {
                // Fails once the destructor shuts the socket down, which ends the thread even when
                // fewer clients came than announced.
                int client = accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return;
                (void)db.lock();
                // The guard taken just above is a temporary that is released at the end of its own
                // statement, so the greeting goes out with the lock free again. One is subtracted
                // from the size when sending to leave off the closing null character.
                static constexpr char greeting[] = "554 lock was free\r\n";
                (void)send(client, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
                char buffer[512];
                // Reads until the client hangs up. Closing with unread data waiting could reset
                // the connection and lose the greeting before the client has read it.
                while (recv(client, buffer, sizeof buffer, 0) > 0) { }
                close(client);
            }
        });
    }
    // The order matters: the shutdown wakes a waiting `accept`, the join waits for the thread, and
    // only then is the descriptor closed. Closing earlier could let its number be reused while the
    // thread still works with it.
    ~LockGatedServer()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace

TEST(Mail, CommandsSendWhileTheDatabaseIsFree)
{
    Family f;
    // Set again after the Family, whose constructor installs 20 seconds. With five, a command that
    // wrongly held the lock would fail sooner.
    auto delivery = delivery_at("2026-03-04T05:06:07Z");
    delivery.total_timeout = std::chrono::seconds(5);
    set_mail_delivery(delivery);
    // Three clients for the three sends below: the test mail, the single digest and the batch with
    // its one linked parent.
    LockGatedServer server(f.app.state().db, 3);
    f.configure(server.port(), false, "");
    auto const refusal = "permanent error (554): lock was free";

    auto tested = f.app.call("test_smtp_connection", { { "testRecipient", "a@example.org" } });
    ASSERT_TRUE(tested.ok()) << tested.error();
    // This text can only come from the greeting, so the server got the lock while the command was
    // waiting for it. A command that kept the lock would report a timeout instead.
    EXPECT_EQ(tested.value()["message"], refusal);
    EXPECT_EQ(f.app.call("send_parent_digest_email", { { "input", { { "parent_id", f.parent } } } }).error(), refusal);
    auto batch = f.app.call("run_scheduled_digest_now");
    ASSERT_TRUE(batch.ok()) << batch.error();
    EXPECT_EQ(batch.value()["errors"], Json::array({ refusal }));
}

TEST(DigestSchedule, DueOneIntervalAfterTheLastRun)
{
    Family f;
    // With nobody linked, a run has nothing to send and cannot fail on the closed port, so the
    // results depend on the schedule alone.
    fixtures::exec(f.app, "DELETE FROM parent_links");
    f.configure(test::free_port(), false, "");
    // Held to the end of the test, so from here on everything goes through `conn`. The
    // configuration is saved beforehand because that command needs the database itself.
    auto db = f.app.state().db.lock();
    auto& conn = db.value().conn();
    auto set = [&](char const* key, char const* value) {
        ASSERT_TRUE(upsert_setting(conn, key, value).ok());
    };
    // True if a run took place at that time, false if none was due. A run that takes place also
    // stores its time, so the order of the checks below is part of the test.
    auto runs_at = [&](char const* time) {
        auto run = run_scheduled_digest(conn, delivery_at(time));
        EXPECT_TRUE(run.ok()) << run.error();
        return run.ok() && run.value().has_value();
    };
    set("digest_email_last_at", "2026-03-01T00:00:00+00:00");
    EXPECT_FALSE(runs_at("2026-04-01T00:00:00Z")); // off by default
    set("digest_email_enabled", "true");
    set("digest_email_interval", "off");
    // The interval `off` stops the runs even though the digest is enabled and the last one is a
    // month old.
    EXPECT_FALSE(runs_at("2026-04-01T00:00:00Z"));
    set("digest_email_interval", "daily");
    // One second short of a full day is too early; exactly a day is enough, as the next line
    // shows.
    EXPECT_FALSE(runs_at("2026-03-01T23:59:59Z"));
    EXPECT_TRUE(runs_at("2026-03-02T00:00:00Z"));
    // The run with nobody to mail is recorded, and moves the next one.
    EXPECT_EQ(read_setting(conn, "digest_email_last_at"), "2026-03-02T00:00:00+00:00");
    EXPECT_FALSE(runs_at("2026-03-02T23:59:59Z"));
    // Any other interval is a week; a last run in the future is not due
    // until one interval after it; an unreadable one is due at once.
    set("digest_email_interval", "fortnightly");
    // Counted from the run on 2 March at midnight, a week ends on 9 March at midnight, one second
    // after this time.
    EXPECT_FALSE(runs_at("2026-03-08T23:59:59Z"));
    EXPECT_TRUE(runs_at("2026-03-09T00:00:00Z"));
    set("digest_email_last_at", "2026-05-01T00:00:00+00:00");
    // The last run on 1 May makes the next one due on 8 May.
    EXPECT_FALSE(runs_at("2026-05-07T00:00:00Z"));
    set("digest_email_last_at", "last Tuesday");
    EXPECT_TRUE(runs_at("2026-03-09T00:00:00Z"));
    // The ends of the time range are read as they are; a time beyond them is
    // as unreadable as any other text.
    set("digest_email_last_at", "2262-04-11T23:47:16.854775807Z");
    // This is the last nanosecond that a signed 64-bit count from 1970 can hold. Adding the
    // interval must not wrap around, or the run would look long overdue.
    EXPECT_FALSE(runs_at("2026-03-09T00:00:00Z"));
    set("digest_email_last_at", "1677-09-21T00:12:43.145224192Z");
    // The other end of the range. The distance to 2026 is about 349 years, more than such a count
    // can hold, so a plain subtraction would overflow too.
    EXPECT_TRUE(runs_at("2026-03-09T00:00:00Z"));
    set("digest_email_last_at", "2999-06-30T12:00:00+01:00");
    // If the year 2999 were readable it would lie in the future and nothing would be due, so the
    // run shows that it is treated as unreadable.
    EXPECT_TRUE(runs_at("2026-03-09T00:00:00Z"));
    // Without SMTP nothing runs.
    set("smtp_host", " ");
    set("digest_email_last_at", "last Tuesday");
    // The unreadable last run would make one due at once; the blank host alone prevents it.
    EXPECT_FALSE(runs_at("2026-03-09T00:00:00Z"));
}

TEST(SmtpSettings, AParentLearnsOnlyWhetherMailIsConfigured)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    Json const input = { { "host", "mail.example.org" }, { "port", 2525 }, { "username", "office" },
        { "from", "office@example.org" }, { "use_tls", true }, { "password", "pw-1" } };
    ASSERT_TRUE(app.call("save_smtp_settings", { { "input", input } }).ok());
    // The parent page shows its digest button by it; the server's values are
    // the staff's.
    fixtures::act_as(app, fixtures::demo_user(app, "parent"));
    // Everything but `configured` shows its default, as if nothing had been saved: the port is 587
    // instead of 2525, and even the stored password is reported as not set.
    EXPECT_EQ(app.call("get_smtp_settings").value(),
        Json::parse(R"({"configured":true,"host":"","port":587,"username":"","from":"","password_set":false,"use_tls":true})"));
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    EXPECT_EQ(app.call("get_smtp_settings").value()["host"], "mail.example.org");
}

TEST(SmtpSettings, ViewRulesAndThePasswordThatStays)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    EXPECT_EQ(app.call("get_smtp_settings").value(),
        Json::parse(R"({"configured":false,"host":"","port":587,"username":"","from":"","password_set":false,"use_tls":true})"));
    // A null password leaves the field out of the request, which differs from sending a blank one;
    // both are tried below.
    auto save = [&](Json password) {
        Json input = { { "host", " mail.example.org " }, { "port", 70000 }, { "username", " u " },
            { "from", " office@example.org " }, { "use_tls", false } };
        if (!password.is_null())
            input["password"] = password;
        return app.call("save_smtp_settings", { { "input", input } });
    };
    auto first = save(" pw ");
    ASSERT_TRUE(first.ok()) << first.error();
    // The text values come back trimmed. The port is shown as it was saved, although it is too
    // large to be used for sending.
    EXPECT_EQ(first.value(),
        Json::parse(R"({"configured":true,"host":"mail.example.org","port":70000,"username":"u",)"
                    R"("from":"office@example.org","password_set":true,"use_tls":false})"));
    // Neither an absent nor a blank password replaces the stored one, so the form can be saved
    // again without entering it.
    ASSERT_TRUE(save(nullptr).ok());
    ASSERT_TRUE(save("   ").ok());
    EXPECT_EQ(fixtures::query_text(app, "SELECT value FROM settings WHERE key = 'smtp_password'"), "pw");
    // The general settings command must not reveal the password either.
    EXPECT_EQ(app.call("get_setting", { { "key", "smtp_password" } }).value().dump().find("pw"), std::string::npos);

    // Taken after the last command, because the guard stays until the test ends; the checks below
    // work on the connection directly.
    auto db = app.state().db.lock();
    auto& conn = db.value().conn();
    EXPECT_EQ(load_smtp_config(conn).value().port, 587); // 70000 does not fit
    struct Case {
        char const* stored;
        bool on;
    };
    // Only `0` and `false` in either case turn TLS off. The value is not trimmed, so ` false`
    // leaves it on, as does any other text including an empty one.
    for (auto [stored, on] : { Case { "0", false }, Case { "false", false }, Case { "FALSE", false },
             Case { "no", true }, Case { "off", true }, Case { "", true }, Case { " false", true } }) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(upsert_setting(conn, "smtp_use_tls", stored).ok());
        EXPECT_EQ(load_smtp_config(conn).value().use_tls, on);
    }
    struct Port {
        char const* stored;
        std::int64_t shown;
        std::uint16_t sent;
    };
    // The view shows any whole number, while sending needs one that fits into 16 bits: `-25` is
    // shown but 587 is used. A leading plus is accepted. Text that is not a whole number, such as
    // ` 25` or `2.5`, gives 587 in both places.
    for (auto [stored, shown, sent] : { Port { "+25", 25, 25 }, Port { "-25", -25, 587 }, Port { "0", 0, 0 },
             Port { " 25", 587, 587 }, Port { "+", 587, 587 }, Port { "+-5", 587, 587 }, Port { "2.5", 587, 587 } }) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(upsert_setting(conn, "smtp_port", stored).ok());
        EXPECT_EQ(load_smtp_settings_view(conn).port, shown);
        EXPECT_EQ(load_smtp_config(conn).value().port, sent);
    }
    struct Missing {
        char const* key;
        char const* error;
    };
    // Each key stays blank for the cases after it, so the order shows which error wins. With
    // sender and password both blank the password is reported, and with all three blank it is the
    // host.
    for (auto [key, error] : { Missing { "smtp_from", "From address is required" },
             Missing { "smtp_password", "SMTP password is missing" }, Missing { "smtp_host", "SMTP host is not configured" } }) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(upsert_setting(conn, key, " ").ok());
        EXPECT_EQ(load_smtp_config(conn).error(), error);
    }
}

TEST(EmailCommands, WhoMayCallThem)
{
    fixtures::TestApp app;
    auto parent = fixtures::demo_user(app, "parent");
    // Each entry is a command with its arguments. The arguments are complete, so a refusal comes
    // from the caller's role and not from a missing field.
    Json const admin_only[] = {
        Json::array({ "save_smtp_settings",
            { { "input",
                { { "host", "h" }, { "port", 25 }, { "username", "" }, { "from", "f@example.org" }, { "use_tls", true } } } } }),
        Json::array({ "test_smtp_connection", { { "testRecipient", "a@example.org" } } }),
        Json::array({ "list_email_log", Json::object() }),
        Json::array({ "set_digest_email_settings", { { "input", { { "enabled", true }, { "interval", "daily" } } } } }),
        Json::array({ "run_scheduled_digest_now", Json::object() }),
    };
    // Each pair is a caller and the answer they must get; the null name means that nobody is
    // signed in.
    fixtures::Refusal const not_admin[] = { { nullptr, "Not authenticated" }, { "teacher", "Access denied" },
        { "student", "Access denied" }, { "parent", "Access denied" } };
    fixtures::expect_refused(app, admin_only, not_admin);
    Json const staff_reads[] = { Json::array({ "get_digest_email_status", Json::object() }) };
    fixtures::expect_refused(app, staff_reads, fixtures::staff_only);
    // Parents are left out of the refusals for these two commands, because they may read the
    // reduced settings and mail their own digest.
    Json const readers[] = { Json::array({ "get_smtp_settings", Json::object() }),
        Json::array({ "send_parent_digest_email", { { "input", { { "parent_id", parent } } } } }) };
    fixtures::Refusal const pupils[] = { { nullptr, "Not authenticated" }, { "student", "Access denied" } };
    fixtures::expect_refused(app, readers, pupils);

    // A parent mails only their own digest, and only to their own address.
    fixtures::act_as(app, parent);
    auto other = fixtures::add_user(app, "Other", "parent");
    EXPECT_EQ(app.call("send_parent_digest_email", { { "input", { { "parent_id", other } } } }).error(), "Access denied");
    // Their own digest, but to an address that is not theirs. An administrator may choose another
    // address, as the first test does.
    EXPECT_EQ(app.call("send_parent_digest_email",
                     { { "input", { { "parent_id", parent }, { "to_email", "someone@example.org" } } } })
                  .error(),
        "Access denied");
    // The interval is wrong as well, yet the answer is about access: the role is checked before
    // the input.
    EXPECT_EQ(app.call("set_digest_email_settings", { { "input", { { "enabled", true }, { "interval", "Daily" } } } })
                  .error(),
        "Access denied");
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    // Intervals must match exactly. A capital letter, a leading blank and the empty string are
    // refused rather than corrected.
    for (auto const* interval : { "Daily", " weekly", "" }) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(
            app.call("set_digest_email_settings", { { "input", { { "enabled", true }, { "interval", interval } } } })
                .error(),
            "Interval must be daily, weekly, or off");
    }
    // None of the refused calls stored a digest setting.
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(count(*) AS TEXT) FROM settings WHERE key LIKE 'digest_email_%'"), "0");
    // Refusals for lack of rights leave no log row either, unlike a send that was allowed and then
    // failed.
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(count(*) AS TEXT) FROM email_log"), "0");
}

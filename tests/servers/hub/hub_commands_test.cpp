// The class hub's commands through the dispatcher: who may run them, the
// class-session rows they write, the PIN, the status with its join address,
// and the server they start and stop (on a port of the system's choice).
#include "servers/hub/commands.h"
#include "servers/hub/hub_server.h"

#include "app/command_table.h"
#include "db/schema.h"
#include "features/settings/settings.h"
#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "http/test_client.h"
#include "programs/program_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// The demo teacher is signed in and the hub is set to port 0, so each start binds a port the
// system picks and tests cannot collide on a fixed one. The port really bound is read from the
// "port" field of the status that a start returns.
struct Teacher {
    fixtures::TestApp app;
    // Filled by a query on app, so it must stay declared after app: members are initialised in the
    // order of their declaration.
    std::string course = fixtures::query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");

    Teacher()
    {
        // This must come before the first start. The lock lives only until the end of the
        // statement, so it is not held while later commands run.
        app.state().hub.lock().value()->port = 0;
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    }
    // Runs before app is destroyed, and also when a failed ASSERT has left the test early, so a
    // hub still running is let go while its state exists.
    ~Teacher() { app.state().hub.lock().value()->shutdown.reset(); }

    hv::Result<json> start(json input) { return app.call("start_class_hub", { { "input", std::move(input) } }); }
    // Counts the live sessions of all schools, not just the teacher's. The count is cast to text
    // because query_text yields strings, hence the comparisons with "0" and "1".
    std::string live_rows()
    {
        return fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM class_sessions WHERE status = 'live'");
    }
};

} // namespace

TEST(HubCommands, AreForStaffOnly)
{
    fixtures::TestApp app;
    // The arguments follow the shape each command takes: course_id sits inside "input", while
    // sessionId stands at the top level.
    json const calls[] = {
        { "get_hub_status", json::object() },
        { "stop_class_hub", json::object() },
        { "start_class_hub", { { "input", { { "course_id", "x" } } } } },
        { "list_hub_check_ins", { { "sessionId", "x" } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
}

TEST(HubCommands, IdleStatusNamesThePortAndNoSession)
{
    // A plain TestApp rather than Teacher, whose port 0 would hide the default port checked below.
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    auto status = app.call("get_hub_status");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->at("running"), false);
    EXPECT_EQ(status->at("port"), 8765);
    EXPECT_TRUE(status->at("session_id").is_null());
    EXPECT_TRUE(status->at("pin").is_null());
    EXPECT_EQ(status->at("video_running"), false);
    // A machine without a network has a null local_ip, and the address for joining is then left
    // unchecked.
    if (!status->at("local_ip").is_null()) {
        EXPECT_EQ(status->at("join_url"), "http://" + status->at("local_ip").get<std::string>() + ":8765/student");
    }
    auto text = app.call_text("get_hub_status").value();
    // Parsed JSON sorts its keys, so the order of the fields can be checked only on the raw text.
    // rfind from position 0 can match only at the start. What lies between this part and the next
    // varies with the machine's address.
    EXPECT_EQ(text.rfind(R"({"running":false,"port":8765,"local_ip":)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("session_id":null,"course_title":null,"pin":null,"video_url":null,"video_running":false,)"
                        R"("pin_renewed":false})"),
        std::string::npos)
        << text;

    // With a public address, the pupils' address is the public one.
    ASSERT_TRUE(hv::upsert_setting(app.state().db.lock().value().conn(), "public_base_url", "https://school.example/").ok());
    // The slash that ends the setting is not doubled, the port is left out, and the path is
    // /hub/student instead of the /student used on the local network.
    EXPECT_EQ(app.call("get_hub_status")->at("join_url"), "https://school.example/hub/student");
}

TEST(HubCommands, StartOpensOneLiveSessionServedUntilStop)
{
    Teacher t;
    auto other = fixtures::add_course(t.app, "Other");
    EXPECT_EQ(t.start({ { "course_id", "unknown" } }).error(), "Course not found");
    // A course of another school gets the same answer as an unknown one, so the reply does not
    // tell that it exists. Neither attempt may leave a live row behind.
    auto elsewhere = fixtures::add_course(t.app, "Elsewhere", fixtures::query_text(t.app,
        "SELECT id FROM schools WHERE code != 'MAIN' LIMIT 1"));
    EXPECT_EQ(t.start({ { "course_id", elsewhere } }).error(), "Course not found");
    EXPECT_EQ(t.live_rows(), "0");

    // An empty title given on purpose is stored as it is. Only a title left out is made from the
    // course, as the second start shows with "Live: Introduction to Science".
    auto first = t.start({ { "course_id", other }, { "title", "" }, { "enable_video", false } });
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->at("running"), true);
    EXPECT_EQ(first->at("course_title"), "Other");
    auto first_session = first->at("session_id").get<std::string>();
    EXPECT_EQ(fixtures::query_text(t.app, "SELECT title FROM class_sessions WHERE id = ?1", { first_session }), "");

    // Started without a stop in between: the first session has to end by itself, leaving one live
    // row.
    auto second = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_TRUE(second.ok()) << second.error();
    auto session = second->at("session_id").get<std::string>();
    auto pin = second->at("pin").get<std::string>();
    EXPECT_TRUE(pin.size() == 6 && pin.find_first_not_of("0123456789") == std::string::npos) << pin;
    EXPECT_EQ(t.live_rows(), "1");
    EXPECT_EQ(fixtures::query_text(t.app, "SELECT title || '|' || pin || '|' || status FROM class_sessions WHERE id = ?1",
                  { session }),
        "Live: Introduction to Science|" + pin + "|live");
    // The old session's end and the new one's start must carry the very same time, so the two
    // neither overlap nor leave a gap.
    EXPECT_EQ(fixtures::query_text(t.app,
                  "SELECT CAST(a.ended_at = b.started_at AS TEXT) FROM class_sessions a, class_sessions b "
                  "WHERE a.id = ?1 AND b.id = ?2 AND a.status = 'ended'",
                  { first_session, session }),
        "1");

    // The server of the second session answers on the port the status names.
    auto port = std::uint16_t(second->at("port").get<int>());
    EXPECT_NE(port, 0);
    EXPECT_EQ(hv::test::fetch(port, "POST", "/api/hub/join", { { "Content-Type", "application/json" } },
                  json { { "pin", pin }, { "name", "Ada" } }.dump())
                  .status,
        200);
    // The check-in made over HTTP must reach the attendance table of the database the commands
    // use.
    EXPECT_EQ(fixtures::query_text(t.app, "SELECT student_name FROM attendance WHERE session_id = ?1", { session }), "Ada");
    EXPECT_EQ(t.app.call("get_hub_status")->at("pin"), pin);

    auto stopped = t.app.call("stop_class_hub");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(stopped->at("running"), false);
    EXPECT_TRUE(stopped->at("session_id").is_null());
    EXPECT_EQ(t.live_rows(), "0");
    // Tried as soon as the command has returned, without waiting, so a stop must have closed the
    // port before it answers.
    EXPECT_TRUE(hv::test::connection_refused(port));
}

TEST(HubCommands, PinsAreSixDigitsSpreadOverTheWholeRange)
{
    Teacher t;
    std::set<std::string> pins;
    // Each start ends the session before it, so forty rounds leave a single live row.
    for (int i = 0; i < 40; ++i) {
        auto status = t.start({ { "course_id", t.course }, { "enable_video", false } });
        ASSERT_TRUE(status.ok()) << status.error();
        auto pin = status->at("pin").get<std::string>();
        // A PIN drawn below 100000 must keep its leading zeros, 42 becoming "000042". If they were
        // lost, about one draw in ten would be too short, and forty draws would almost surely show
        // it.
        ASSERT_EQ(pin.size(), 6u);
        pins.insert(pin);
    }
    // Forty draws from a million values make 780 pairs, so even one repeat has a chance of about
    // 0.0008. Allowing four repeats keeps chance from failing the test, while a narrow range or a
    // repeating generator still does.
    EXPECT_GT(pins.size(), 35u);
    EXPECT_EQ(t.live_rows(), "1");
}

TEST(HubCommands, TheStatusShowsThePinTheHubTookAfterTooManyWrongOnes)
{
    Teacher t;
    auto started = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started->at("pin_renewed"), false);
    auto old_pin = started->at("pin").get<std::string>();
    auto port = std::uint16_t(started->at("port").get<int>());
    // The hub server's checks, as a flood of wrong check-ins makes them.
    std::shared_ptr<hv::HubPin> served;
    {
        // The shared pointer is copied under the lock, and the inner scope releases the lock
        // before the status command below is called.
        auto hub = t.app.state().hub.lock().value();
        served = hub->pin;
    }
    ASSERT_TRUE(served);
    // The result is ok even for a wrong PIN: it tells whether the check could be made, not whether
    // the PIN matched. This text can never equal six digits, so each round counts as wrong, and
    // the last one brings the new PIN.
    for (unsigned i = 0; i < hv::HubPin::max_wrong; ++i)
        ASSERT_TRUE(served->check("not a PIN").ok());

    auto status = t.app.call("get_hub_status");
    ASSERT_TRUE(status.ok()) << status.error();
    auto fresh = status->at("pin").get<std::string>();
    EXPECT_EQ(fresh, served->current());
    EXPECT_EQ(status->at("pin_renewed"), true);
    // Goes through the running server, which shows that it and the status share one PIN object and
    // not two copies.
    auto join = [&](std::string const& pin) {
        return hv::test::fetch(port, "POST", "/api/hub/join", { { "Content-Type", "application/json" } },
            json { { "pin", pin }, { "name", "Ada" } }.dump())
            .status;
    };
    EXPECT_EQ(join(fresh), 200);
    // The new PIN may by chance equal the old one, and would then rightly be accepted.
    if (fresh != old_pin) {
        EXPECT_EQ(join(old_pin), 401);
    }
    // A new session starts with a PIN of its own, not yet replaced.
    auto next = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->at("pin_renewed"), false);
}

TEST(HubCommands, APortThatIsTakenIsReportedAndNoSessionStaysLive)
{
    Teacher t;
    // Keeps a port occupied for as long as the object lives, so binding it fails.
    hv::test::HeldPort held;
    ASSERT_TRUE(t.start({ { "course_id", t.course }, { "enable_video", false } }).ok());
    // The next start finds the port taken: its session's server has been
    // stopped, and that session ends with it.
    t.app.state().hub.lock().value()->port = held.port();
    auto refused = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("Failed to bind hub port: ", 0), 0u) << refused.error();
    EXPECT_EQ(t.live_rows(), "0");
    // Counts rows of any status: the one row is the first session, so the refused start has left
    // none of its own, not even an ended one.
    EXPECT_EQ(fixtures::query_text(t.app, "SELECT CAST(COUNT(*) AS TEXT) FROM class_sessions"), "1");
    EXPECT_EQ(t.app.call("get_hub_status")->at("running"), false);
}

TEST(HubCommands, AnotherSchoolsStaffSeeNoClassAndCanEndNone)
{
    Teacher t;
    auto live = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_TRUE(live.ok()) << live.error();
    auto session = live->at("session_id").get<std::string>();
    auto port = std::uint16_t(live->at("port").get<int>());
    auto east = fixtures::query_text(t.app, "SELECT id FROM schools WHERE code != 'MAIN' LIMIT 1");
    auto east_course = fixtures::add_course(t.app, "Far away", east);
    // The start names a course of the outsider's own school and is refused all the same, because
    // this program's hub is busy with the other school's class.
    json const calls[] = {
        { "stop_class_hub", json::object() },
        { "stop_video", json::object() },
        { "start_video", json::object() },
        { "start_class_hub", { { "input", { { "course_id", east_course }, { "enable_video", false } } } } },
    };
    // An East teacher, and the administrator, who works in East Campus
    // (first by name) although a member of both schools.
    for (auto const& outsider : { fixtures::add_user(t.app, "Eve", "teacher", east), fixtures::demo_user(t.app, "admin") }) {
        fixtures::act_as(t.app, outsider);
        auto status = t.app.call("get_hub_status");
        ASSERT_TRUE(status.ok()) << status.error();
        for (auto key : { "session_id", "course_title", "pin", "video_url" })
            EXPECT_TRUE(status->at(key).is_null()) << key;
        EXPECT_EQ(status->at("running"), false);
        EXPECT_EQ(status->at("video_running"), false);
        for (auto const& call : calls) {
            SCOPED_TRACE(call.dump());
            EXPECT_EQ(t.app.call(call[0].get<std::string>(), call[1]).error(), "Access denied");
        }
        EXPECT_EQ(t.app.call("build_whatsapp_share", { { "input", { { "kind", "hub" } } } }).error(),
            "No live class hub session");
        // An empty list and not an error, just as for a session id that does not exist.
        EXPECT_EQ(t.app.call("list_hub_check_ins", { { "sessionId", session } }).value(), json::array());
    }

    // The class runs on as it was, for its own school.
    EXPECT_EQ(t.live_rows(), "1");
    EXPECT_EQ(hv::test::fetch(port, "POST", "/api/hub/join", { { "Content-Type", "application/json" } },
                  json { { "pin", live->at("pin") }, { "name", "Ada" } }.dump())
                  .status,
        200);
    // The last outsider is still signed in here, so the teacher must return before the class can
    // be seen and stopped.
    fixtures::act_as(t.app, fixtures::demo_user(t.app, "teacher"));
    EXPECT_EQ(t.app.call("get_hub_status")->at("pin"), live->at("pin"));
    EXPECT_EQ(t.app.call("stop_class_hub")->at("running"), false);
    EXPECT_EQ(t.live_rows(), "0");
}

// Two programs on one data directory: a teacher of East Campus in a second
// program, as halvorn-invoke and as a second state with a port of its own,
// stops and starts classes, and the class the first program runs for Main
// Campus stays live and served throughout.
TEST(HubCommands, AnotherProgramEndsOnlyTheSessionItStarted)
{
    Teacher t;
    auto live = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_TRUE(live.ok()) << live.error();
    auto const session = live->at("session_id").get<std::string>();
    auto const port = std::uint16_t(live->at("port").get<int>());
    // The folder that holds the database file, so the second program opens the same data.
    auto const data_dir = std::filesystem::path(t.app.db_path()).parent_path().string();
    auto const east = fixtures::school_with_code(t.app, "EAST");
    auto const east_course = fixtures::add_course(t.app, "Far away", east);
    // Relies on the second demo account being the teacher, whose password hash is copied to Eve
    // below. That gives her a known password to log in with.
    auto const teacher_password = hv::db::demo_accounts()[1].password;
    auto const eve = fixtures::add_user(t.app, "Eve", "teacher", east);
    fixtures::exec(t.app, "UPDATE users SET password_hash = (SELECT password_hash FROM users WHERE id = ?2) WHERE id = ?1",
        { eve, fixtures::demo_user(t.app, "teacher") });
    auto const eve_email = fixtures::query_text(t.app, "SELECT email FROM users WHERE id = ?1", { eve });
    json const eve_login = { { "input", { { "email", eve_email }, { "password", teacher_password } } } };
    // A class of East that a program ended without stopping.
    auto const left_live = fixtures::add_session(t.app, east_course, "Left live", std::string("2026-03-01T09:00:00+00:00"));
    fixtures::exec(t.app, "UPDATE class_sessions SET status = 'live' WHERE id = ?1", { left_live });
    auto status_of = [&](std::string const& id) {
        return fixtures::query_text(t.app, "SELECT status FROM class_sessions WHERE id = ?1", { id });
    };
    // Called after each act of the other programs. It checks both the row and the server, since
    // either could end without the other.
    auto main_class_runs = [&] {
        EXPECT_EQ(status_of(session), "live");
        EXPECT_EQ(hv::test::fetch(port, "POST", "/api/hub/join", { { "Content-Type", "application/json" } },
                      json { { "pin", live->at("pin") }, { "name", "Ada" } }.dump())
                      .status,
            200);
    };

    // halvorn-invoke stops the hub of its own program, which runs nothing.
    auto run = hv::test::run_invoke(data_dir,
        json { { "cmd", "login" }, { "args", eve_login } }.dump() + "\n" + json { { "cmd", "stop_class_hub" } }.dump() + "\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    auto replies = std::vector<json> {};
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        replies.push_back(json::parse(line));
    ASSERT_EQ(replies.size(), 2u) << run.output;
    ASSERT_TRUE(replies[1].contains("ok")) << run.output;
    EXPECT_EQ(replies[1]["ok"]["running"], false);
    main_class_runs();
    // Stopping a hub that runs nothing must not tidy up live rows, not even those of the user's
    // own school.
    EXPECT_EQ(status_of(left_live), "live");

    // A second program whose start finds its port taken ends nothing.
    hv::AppState other(hv::Database(hv::open_database(t.app.db_path()).value()));
    auto call = [&](std::string const& name, json args) { return hv::invoke_command(other, hv::AppHandle { data_dir }, name, args); };
    ASSERT_TRUE(call("login", eve_login).ok());
    hv::test::HeldPort held;
    other.hub.lock().value()->port = held.port();
    auto refused = call("start_class_hub", { { "input", { { "course_id", east_course }, { "enable_video", false } } } });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("Failed to bind hub port: ", 0), 0u) << refused.error();
    main_class_runs();
    // The port has to be bound before the rows left live are ended: a start that fails here must
    // not have touched them.
    EXPECT_EQ(status_of(left_live), "live");

    // Its start on a free port ends the class its school left live; then a
    // start on a taken port ends the one it started, and nothing of Main.
    other.hub.lock().value()->port = 0;
    auto started = call("start_class_hub", { { "input", { { "course_id", east_course }, { "enable_video", false } } } });
    ASSERT_TRUE(started.ok()) << started.error();
    auto const east_session = json::parse(started.value()).at("session_id").get<std::string>();
    EXPECT_EQ(status_of(left_live), "ended");
    EXPECT_EQ(status_of(east_session), "live");
    main_class_runs();
    other.hub.lock().value()->port = held.port();
    // Unlike the first refusal, this program now runs a class. Its server is stopped before the
    // port is tried, so that session ends although no new one begins.
    ASSERT_FALSE(call("start_class_hub", { { "input", { { "course_id", east_course }, { "enable_video", false } } } }).ok());
    EXPECT_EQ(status_of(east_session), "ended");
    main_class_runs();
    // Nothing runs in this program any more, and a stop still succeeds.
    auto stopped = call("stop_class_hub", json::object());
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    main_class_runs();
    // Teacher's destructor looks after its own app only, so the second state's hub is let go here.
    other.hub.lock().value()->shutdown.reset();

    // Its own program ends it.
    EXPECT_EQ(t.app.call("stop_class_hub")->at("running"), false);
    EXPECT_EQ(status_of(session), "ended");
    EXPECT_EQ(t.live_rows(), "0");
}

TEST(HubCommands, CheckInsListEachNameOnceMarkedAgainstTheCourseList)
{
    Teacher t;
    auto live = t.start({ { "course_id", t.course }, { "enable_video", false } });
    ASSERT_TRUE(live.ok()) << live.error();
    auto session = live->at("session_id").get<std::string>();
    auto port = std::uint16_t(live->at("port").get<int>());
    EXPECT_EQ(t.app.call("list_hub_check_ins", { { "sessionId", session } }).value(), json::array());
    // The first and third names differ only in case and outer spaces and count as one pupil, so
    // three check-ins give two entries. The misspelt one stays an entry of its own, marked as not
    // on the course list, where a teacher can notice it.
    for (auto name : { "  demo STUDENT ", "Demo Studnet", "Demo Student" }) {
        auto joined = hv::test::fetch(port, "POST", "/api/hub/join", { { "Content-Type", "application/json" } },
            json { { "pin", live->at("pin") }, { "name", name } }.dump());
        ASSERT_EQ(joined.status, 200) << name;
    }
    auto listed = t.app.call("list_hub_check_ins", { { "sessionId", session } });
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 2u) << listed->dump();
    EXPECT_EQ((*listed)[0]["student_name"], "Demo Student");
    EXPECT_EQ((*listed)[0]["on_course_list"], true);
    EXPECT_EQ((*listed)[1]["student_name"], "Demo Studnet");
    EXPECT_EQ((*listed)[1]["on_course_list"], false);
    EXPECT_EQ(t.app.call_text("list_hub_check_ins", { { "sessionId", session } })->rfind(R"([{"student_name":"Demo Student","joined_at":")", 0), 0u);
    EXPECT_EQ(t.app.call("list_hub_check_ins", { { "sessionId", "unknown" } }).value(), json::array());

    // A pupil is refused outright, where staff asking for a session they cannot see get an empty
    // list.
    fixtures::act_as(t.app, fixtures::demo_user(t.app, "student"));
    EXPECT_EQ(t.app.call("list_hub_check_ins", { { "sessionId", session } }).error(), "Access denied");
}

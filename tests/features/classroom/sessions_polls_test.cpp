// Class sessions with their check-ins, and live polls, through the
// dispatcher. Sessions are opened and ended the way the class hub does it,
// straight in the table.
#include "features/classroom/polls.h"
#include "features/classroom/sessions.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "features/classroom/classroom_fixtures.h"
#include "fixtures/numbered.h"

#include <gtest/gtest.h>

#include <cstdio>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Runs the class session and live poll commands against sessions written straight into the tables,
// with fixed start times so that sorting and expected text are predictable. A session is seeded
// first, a poll is created on it through the dispatcher, and the id from that reply drives voting,
// closing and reading results. The poll commands answer with a poll, its counts per option and a
// total, so replies can be compared with one another. Two rules run through the poll tests: a
// session has at most one open poll after a launch, and a name has one vote per poll.
std::string minute(int n)
{
    char text[40];
    // Hours come from n / 60 and minutes from n % 60, so 540 gives 09:00 and 605 gives 10:05. The
    // zero padding keeps text order equal to time order, and n must stay within 0 to 1439 for a
    // real time of day.
    std::snprintf(text, sizeof text, "2026-03-02T%02d:%02d:00+00:00", n / 60, n % 60);
    return text;
}

// What the hub's start does: every live session ends, the new one is live.
std::string start_live(fixtures::TestApp& app, std::string const& course, std::string const& at)
{
    // Has to run before the new session goes live, or it would end that one too. It covers live
    // sessions of any course and stamps them with the new session's start as their end.
    fixtures::exec(app, "UPDATE class_sessions SET status = 'ended', ended_at = ?1 WHERE status = 'live'", { at });
    auto id = fixtures::add_session(app, course, "Live: Maths", at);
    fixtures::exec(app, "UPDATE class_sessions SET status = 'live', pin = '042517', created_at = ?2 WHERE id = ?1",
        { id, at });
    return id;
}

json poll_args(std::string const& session, std::string const& question, std::vector<std::string> const& options)
{
    return { { "input", { { "session_id", session }, { "question", question }, { "options", options } } } };
}

// The option is a signed 64-bit number so that tests can send indexes outside the list, such as -1
// or 9.
json vote_args(std::string const& poll, std::string const& name, std::int64_t option)
{
    return { { "input", { { "poll_id", poll }, { "student_name", name }, { "option_index", option } } } };
}

} // namespace

TEST(ClassSessions, LiveThenEndedWithTheirCheckIns)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    EXPECT_EQ(app.call("list_class_sessions")->dump(), "[]");

    auto lesson = start_live(app, maths, minute(540));
    fixtures::add_check_in(app, lesson, "Ada");
    fixtures::add_check_in(app, lesson, "Ada"); // a second join counts again
    auto live = app.call_text("list_class_sessions", { { "courseId", maths } });
    ASSERT_TRUE(live.ok()) << live.error();
    // An exact text comparison, so key order counts too. A running session has a null ended_at,
    // and the two check-ins under one name count as 2.
    EXPECT_EQ(*live, R"([{"id":")" + lesson + R"(","course_id":")" + maths
            + R"(","course_title":"Maths","title":"Live: Maths","status":"live","pin":"042517","started_at":")"
            + minute(540) + R"(","ended_at":null,"attendance_count":2}])");
    EXPECT_EQ(app.call("get_attendance_count", { { "sessionId", lesson } })->dump(), "2");

    // The next start ends it; the new session has nobody yet.
    auto next = start_live(app, maths, minute(600));
    auto list = app.call("list_class_sessions", { { "courseId", nullptr } });
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["id"], next);
    EXPECT_EQ((*list)[0]["attendance_count"], 0);
    EXPECT_EQ((*list)[1]["status"], "ended");
    // The first session ends at the very moment the second starts, 10:00.
    EXPECT_EQ((*list)[1]["ended_at"], minute(600));
    // An unknown session counts as 0 and is not an error.
    EXPECT_EQ(app.call("get_attendance_count", { { "sessionId", "nope" } })->dump(), "0");
}

TEST(ClassSessions, HundredNewestOverAllCoursesEveryOneForACourse)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto art = fixtures::add_course(app, "Art");
    auto far = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    // Indexes divisible by 3 go to Art: 34 of the 101, from 0 to 99, which leaves 67 for Maths. A
    // higher index also means a later start.
    for (int i = 0; i < 101; ++i)
        fixtures::add_session(app, i % 3 ? maths : art, fixtures::numbered("s", i), minute(i));
    // Without a start time this session has no place in the order of time, which makes it the edge
    // case for sorting.
    auto never = fixtures::add_session(app, maths, "never started", hv::db::Null {});
    // At 15:00 it starts later than the numbered ones, so it would head the list if the other
    // school's sessions were not filtered out.
    auto hidden = fixtures::add_session(app, far, "far", minute(900));
    fixtures::add_check_in(app, hidden, "Zed");
    fixtures::act_as_admin_of_main(app);

    auto all = app.call("list_class_sessions");
    ASSERT_TRUE(all.ok()) << all.error();
    // The school has 102 sessions, 101 numbered and one never started. The cap of 100 drops the
    // two at the end, the one never started and s0, so s1 comes last.
    ASSERT_EQ(all->size(), 100u);
    EXPECT_EQ((*all)[0]["title"], "s100");
    EXPECT_EQ((*all)[99]["title"], "s1");

    auto of_maths = app.call("list_class_sessions", { { "courseId", maths } });
    ASSERT_EQ(of_maths->size(), 68u); // 67 started and the one never started, last
    EXPECT_EQ(of_maths->back()["id"], never);
    EXPECT_TRUE(of_maths->back()["started_at"].is_null());

    // Another school's sessions are not listed and not counted.
    EXPECT_EQ(app.call("list_class_sessions", { { "courseId", far } })->dump(), "[]");
    // The session does have a check-in, so 0 here comes from the school check and not from an
    // empty table.
    EXPECT_EQ(app.call("get_attendance_count", { { "sessionId", hidden } })->dump(), "0");
}

TEST(LivePolls, OpenVoteChangeCloseResults)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto lesson = start_live(app, maths, minute(540));
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    EXPECT_TRUE(app.call("get_active_session_poll", { { "sessionId", lesson } })->is_null());

    // Only the question is trimmed. The options keep their spaces and the blank entry, because
    // votes refer to them by position and dropping one would shift the rest.
    auto opened = app.call_text("create_session_poll", poll_args(lesson, "  Best colour?  ", { " red ", "", "blue" }));
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The id and creation time are generated, so they are read from the reply and put back into
    // the expected text.
    auto poll = json::parse(*opened)["poll"]["id"].get<std::string>();
    auto created_at = json::parse(*opened)["poll"]["created_at"].get<std::string>();
    EXPECT_EQ(*opened, R"({"poll":{"id":")" + poll + R"(","session_id":")" + lesson
            + R"(","question":"Best colour?","options":[" red ","","blue"],"status":"open","created_at":")"
            + created_at + R"("},"vote_counts":[0,0,0],"total_votes":0})");
    EXPECT_EQ(fixtures::query_text(app, "SELECT options_json FROM session_polls"), R"([" red ","","blue"])");

    // Returns the error text when a call fails, so a refused vote shows its message in the
    // comparison instead of being read as a value.
    auto counts = [](hv::Result<json> const& r) { return r.ok() ? r.value()["vote_counts"].dump() : r.error(); };
    EXPECT_EQ(counts(app.call("vote_session_poll", vote_args(poll, "Ada", 0))), "[1,0,0]");
    // The name is trimmed before it is matched, so this replaces Ada's earlier vote: the 1 moves
    // from the first option to the third.
    EXPECT_EQ(counts(app.call("vote_session_poll", vote_args(poll, " Ada ", 2))), "[0,0,1]"); // changed, one voter
    EXPECT_EQ(counts(app.call("vote_session_poll", vote_args(poll, "ada", 2))), "[0,0,2]");   // case matters
    // Three votes were sent but only two names took part, so a changed vote must update its row
    // rather than add one.
    EXPECT_EQ(fixtures::count_rows(app, "session_poll_votes"), "2");

    struct Case {
        char const* why;
        json args;
        char const* message;
    };
    // With three options the valid indexes are 0 to 2, so 3 is the first one past the end.
    Case const refusals[] = {
        { "blank name", vote_args(poll, "  ", 0), "Student name is required" },
        { "index at the count", vote_args(poll, "Bo", 3), "Invalid option" },
        { "negative index", vote_args(poll, "Bo", -1), "Invalid option" },
        { "unknown poll", vote_args("nope", "Bo", 0), "Poll not found" },
    };
    for (auto const& c : refusals) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(app.call("vote_session_poll", c.args).error(), c.message);
    }

    auto active = app.call("get_active_session_poll", { { "sessionId", lesson } });
    EXPECT_EQ((*active)["total_votes"], 2);
    auto closed = app.call("close_session_poll", { { "pollId", poll } });
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_EQ((*closed)["poll"]["status"], "closed");
    EXPECT_EQ((*closed)["vote_counts"].dump(), "[0,0,2]");
    // Closing twice is harmless: the second call answers exactly what the first did.
    EXPECT_EQ(app.call("close_session_poll", { { "pollId", poll } })->dump(), closed->dump());
    // Index 9 is invalid as well, so the message shows that the poll's status is checked before
    // the option.
    EXPECT_EQ(app.call("vote_session_poll", vote_args(poll, "Bo", 9)).error(), "Poll is closed");
    EXPECT_TRUE(app.call("get_active_session_poll", { { "sessionId", lesson } })->is_null());
    // Results stay readable after closing, although the poll no longer counts as active.
    EXPECT_EQ(app.call("get_session_poll_results", { { "pollId", poll } })->dump(), closed->dump());
    EXPECT_EQ(app.call("close_session_poll", { { "pollId", "nope" } }).error(), "Poll not found");
}

TEST(LivePolls, ANewPollClosesTheSessionsOpenOneOnly)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto lesson = fixtures::add_session(app, maths, "ended lesson", minute(1));
    // A second session of the same course, there to show that closing goes by session and not by
    // course.
    auto other = fixtures::add_session(app, maths, "other", minute(2));
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto first = app.call("create_session_poll", poll_args(lesson, "Q1", { "a", "b" }));
    auto elsewhere = app.call("create_session_poll", poll_args(other, "Q", { "a", "b" }));
    ASSERT_TRUE(first.ok() && elsewhere.ok());
    auto second = app.call("create_session_poll", poll_args(lesson, "Q2", { "c", "d" }));
    ASSERT_TRUE(second.ok());
    // Reads the status afresh through the results command, since the reply kept from creation
    // still says "open".
    auto status = [&](json const& r) {
        return app.call("get_session_poll_results", { { "pollId", r["poll"]["id"] } }).value()["poll"]["status"];
    };
    EXPECT_EQ(status(*first), "closed");
    EXPECT_EQ(status(*second), "open");
    EXPECT_EQ(status(*elsewhere), "open");
    EXPECT_EQ(app.call("get_active_session_poll", { { "sessionId", lesson } }).value()["poll"]["question"], "Q2");

    // A launch that fails leaves the open poll open.
    fixtures::exec(app, "CREATE TRIGGER refuse_polls BEFORE INSERT ON session_polls BEGIN "
                        "SELECT RAISE(ABORT, 'polls refused'); END");
    EXPECT_EQ(app.call("create_session_poll", poll_args(lesson, "Q3", { "e", "f" })).error(), "polls refused");
    // Closing the old poll and inserting the new one must succeed or fail together. Otherwise a
    // failed launch would leave the class with no open poll at all.
    EXPECT_EQ(status(*second), "open");
}

TEST(LivePolls, RefusedLaunchesAndUnreadableOptions)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto lesson = fixtures::add_session(app, maths, "lesson", minute(1));
    auto far = fixtures::add_session(app, fixtures::add_course(app, "Far", fixtures::add_school(app, "North")), "far",
        minute(1));
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    struct Case {
        char const* why;
        json args;
        char const* message;
    };
    // The first row breaks two rules and reports the question, so that check comes before the one
    // on the number of options.
    Case const cases[] = {
        { "blank question, even with one option", poll_args(lesson, "   ", { "a" }), "Question is required" },
        { "one option", poll_args(lesson, "Q", { "a" }), "At least two options required" },
        { "unknown session", poll_args("nope", "Q", { "a", "b" }), "Session not found" },
        { "another school's session", poll_args(far, "Q", { "a", "b" }), "Session not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(app.call("create_session_poll", c.args).error(), c.message);
    }
    EXPECT_EQ(fixtures::count_rows(app, "session_polls"), "0");
    // Asking about another school's session answers null, the same as a session without an open
    // poll.
    EXPECT_TRUE(app.call("get_active_session_poll", { { "sessionId", far } })->is_null());

    // The options hold a number next to a text, a mix that poll_args cannot build, so the row is
    // written directly.
    fixtures::exec(app, "INSERT INTO session_polls (id, session_id, question, options_json, status, created_at) "
                        "VALUES ('odd', ?1, 'Q', '[\"a\", 1]', 'open', '2026-01-01T00:00:00+00:00')",
        { lesson });
    auto odd = app.call("get_session_poll_results", { { "pollId", "odd" } });
    ASSERT_TRUE(odd.ok()) << odd.error();
    // One entry of the wrong type makes the whole list read as empty; "a" is not kept. The counts
    // follow the options and are empty too.
    EXPECT_EQ((*odd)["poll"]["options"].dump(), "[]");
    EXPECT_EQ((*odd)["vote_counts"].dump(), "[]");
    // With no options even index 0 is out of range, so nobody can vote in such a poll.
    EXPECT_EQ(app.call("vote_session_poll", vote_args("odd", "Ada", 0)).error(), "Invalid option");
}

TEST(LivePolls, APupilVotesOnlyAsThemselfInTheirOwnCourse)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto art = fixtures::add_course(app, "Art");
    auto pupil = fixtures::add_user(app, "Ada", "student");
    fixtures::enrol(app, maths, pupil);
    auto lesson = fixtures::add_session(app, maths, "lesson", minute(1));
    auto art_lesson = fixtures::add_session(app, art, "art", minute(1));
    // The teacher opens both polls before the switch to the pupil, because creating one is
    // reserved for staff.
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto poll = app.call("create_session_poll", poll_args(lesson, "Q", { "a", "b" })).value()["poll"]["id"].get<std::string>();
    auto art_poll
        = app.call("create_session_poll", poll_args(art_lesson, "Q", { "a", "b" })).value()["poll"]["id"].get<std::string>();

    fixtures::act_as(app, pupil);
    // The padded name still matches the pupil's account, so trimming comes before the comparison.
    EXPECT_EQ(app.call("vote_session_poll", vote_args(poll, " Ada ", 1)).value()["total_votes"], 1);
    // A pupil may not vote under another name. The teacher in the earlier test could send votes
    // for several names.
    EXPECT_EQ(app.call("vote_session_poll", vote_args(poll, "Bob", 0)).error(), "Access denied");
    // The pupil has no enrolment in Art, so its poll is reported as if it did not exist, even with
    // the right name.
    EXPECT_EQ(app.call("vote_session_poll", vote_args(art_poll, "Ada", 0)).error(), "Poll not found");

    json const staff_calls[] = {
        { "create_session_poll", poll_args(lesson, "Q", { "a", "b" }) },
        { "close_session_poll", { { "pollId", poll } } },
        { "get_active_session_poll", { { "sessionId", lesson } } },
        { "get_session_poll_results", { { "pollId", poll } } },
        { "list_class_sessions", json::object() },
        { "get_attendance_count", { { "sessionId", lesson } } },
    };
    fixtures::expect_refused(app, staff_calls, fixtures::staff_only);
    // Voting is kept apart from the staff calls because pupils are allowed to do it; only
    // signed-out callers and parents are turned away.
    json const vote[] = { { "vote_session_poll", vote_args(poll, "Ada", 0) } };
    fixtures::Refusal const refused[] = { { nullptr, "Not authenticated" }, { "parent", "Access denied" } };
    fixtures::expect_refused(app, vote, refused);
}

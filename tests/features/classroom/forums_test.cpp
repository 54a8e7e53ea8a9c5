// Course forums through the dispatcher: a topic with its first post, the
// orders of both lists, and who reaches which forum under which name.
#include "features/classroom/forums.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "features/classroom/classroom_fixtures.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Exercises the forum commands through the dispatcher and checks their JSON replies against the
// rows left in the database. The builders wrap a payload under `input`, the shape the create
// commands take, while the list commands get `courseId` or `topicId` directly. Tests seed schools,
// courses and users first, then choose the acting user, since what a call may see depends on who
// is signed in. Ids from one reply feed the next call. Raw SQL stands in where a state is wanted
// that the commands refuse or do not produce.
json topic_args(std::string const& course, std::string const& title, std::string const& author = "Teacher",
    std::string const& body = "First")
{
    return { { "input", { { "course_id", course }, { "title", title }, { "author_name", author }, { "body", body } } } };
}

// A post names its topic and no course, so the right to write has to be worked out from the course
// that topic belongs to.
json post_args(std::string const& topic, std::string const& body, std::string const& author = "Teacher")
{
    return { { "input", { { "topic_id", topic }, { "author_name", author }, { "body", body } } } };
}

// Keeps list order, so one vector comparison checks both content and sorting. The key must exist
// in each row and hold a string: `row` is const, so a missing key is not inserted, and any other
// type throws on conversion.
std::vector<std::string> column(json const& list, char const* key)
{
    std::vector<std::string> out;
    for (auto const& row : list)
        out.push_back(row[key]);
    return out;
}

} // namespace

TEST(Forums, TopicsNewestFirstPostsOldestFirstWithTheirCounts)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    EXPECT_EQ(app.call("list_forum_topics", { { "courseId", maths } })->dump(), "[]");

    // The padding shows that title, author and body are each trimmed before they are stored.
    auto first = app.call("create_forum_topic", topic_args(maths, "  Homework  ", "  Ms Day ", "  When is it due? "));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)["title"], "Homework");
    EXPECT_EQ((*first)["author_name"], "Ms Day");
    EXPECT_EQ((*first)["post_count"], 1);
    // Blank text is accepted rather than refused. This topic becomes the untitled entry between
    // the other two in the list below.
    auto second = app.call("create_forum_topic", topic_args(maths, " ", " ", " "));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)["title"], "");

    auto topic = (*first)["id"].get<std::string>();
    auto opening = app.call("list_forum_posts", { { "topicId", topic } });
    ASSERT_TRUE(opening.ok());
    ASSERT_EQ(opening->size(), 1u);
    EXPECT_EQ((*opening)[0]["author_name"], "Ms Day");
    EXPECT_EQ((*opening)[0]["body"], "When is it due?");
    // The opening post carries exactly the topic's own timestamp, not one taken a moment later.
    EXPECT_EQ((*opening)[0]["created_at"], (*first)["created_at"]);

    // Together with the opening post these make three, the post_count expected for "Homework"
    // further down.
    for (auto body : { "Friday", "Thanks" })
        ASSERT_TRUE(app.call("create_forum_post", post_args(topic, body)).ok());
    EXPECT_EQ(column(*app.call("list_forum_posts", { { "topicId", topic } }), "body"),
        (std::vector<std::string> { "When is it due?", "Friday", "Thanks" }));

    // A topic that other code stored without a post counts 0.
    fixtures::exec(app, "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                        "VALUES ('bare', ?1, 'Bare', 'x', '2099-01-01T00:00:00+00:00')",
        { maths });
    // Taken as raw text because parsing into nlohmann::json sorts object keys, which would hide
    // the order the command wrote them in.
    auto topics = app.call_text("list_forum_topics", { { "courseId", maths } });
    ASSERT_TRUE(topics.ok());
    auto list = json::parse(*topics);
    // The 2099 date puts "Bare" first; the other two follow with the later one ahead.
    EXPECT_EQ(column(list, "title"), (std::vector<std::string> { "Bare", "", "Homework" }));
    EXPECT_EQ(list[0]["post_count"], 0);
    EXPECT_EQ(list[2]["post_count"], 3);
    // The keys in their order, exactly.
    EXPECT_EQ(topics->substr(0, topics->find('}') + 1),
        R"([{"id":"bare","course_id":")" + maths
            + R"(","title":"Bare","author_name":"x","post_count":0,"created_at":"2099-01-01T00:00:00+00:00"})");
}

TEST(Forums, TopicAndFirstPostAreStoredTogether)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // In SQLite, RAISE(ABORT) undoes only the failing statement. A topic inserted before it in the
    // same transaction would stay unless the command rolls the whole transaction back, which the
    // empty table below confirms.
    fixtures::exec(app, "CREATE TRIGGER refuse_posts BEFORE INSERT ON forum_posts BEGIN "
                        "SELECT RAISE(ABORT, 'posts refused'); END");
    auto reply = app.call("create_forum_topic", topic_args(maths, "Lost"));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "posts refused");
    EXPECT_EQ(fixtures::count_rows(app, "forum_topics"), "0");
}

TEST(Forums, UnknownAndForeignCoursesAndTopics)
{
    fixtures::TestApp app;
    // The course belongs to North while the administrator works in MAIN, so even an administrator
    // counts as a stranger to it.
    auto far = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    fixtures::act_as_admin_of_main(app);
    std::string const far_topic = "far-topic";
    // Seeded by SQL because creating a topic in this course through the command is refused, as
    // checked below.
    fixtures::exec(app, "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                        "VALUES ('far-topic', ?1, 'Far', 'x', '2026-01-01T00:00:00+00:00')",
        { far });
    fixtures::exec(app, "INSERT INTO forum_posts (id, topic_id, author_name, body, created_at) "
                        "VALUES ('far-post', 'far-topic', 'x', 'secret', '2026-01-01T00:00:00+00:00')");

    // A foreign id gets the same message as an unknown one, so the reply does not reveal that the
    // course or topic exists.
    EXPECT_EQ(app.call("create_forum_topic", topic_args("nope", "T")).error(), "Course not found");
    EXPECT_EQ(app.call("create_forum_topic", topic_args(far, "T")).error(), "Course not found");
    EXPECT_EQ(app.call("create_forum_post", post_args("nope", "b")).error(), "Topic not found");
    EXPECT_EQ(app.call("create_forum_post", post_args(far_topic, "b")).error(), "Topic not found");
    // Reading differs from writing here: the lists answer an empty array instead of an error.
    EXPECT_EQ(app.call("list_forum_topics", { { "courseId", far } })->dump(), "[]");
    EXPECT_EQ(app.call("list_forum_posts", { { "topicId", far_topic } })->dump(), "[]");
    EXPECT_EQ(app.call("list_forum_posts", { { "topicId", "nope" } })->dump(), "[]");
    // The single row is the seeded post, so neither refused reply was stored.
    EXPECT_EQ(fixtures::count_rows(app, "forum_posts"), "1");

    // The course is foreign too, yet the missing field is what gets reported: the arguments are
    // decoded before the course is looked up.
    auto missing = app.call("create_forum_topic", { { "input", { { "course_id", far }, { "title", "t" }, { "body", "b" } } } });
    EXPECT_EQ(missing.error(),
        "invalid args `input` for command `create_forum_topic`: missing field `author_name`");
    EXPECT_FALSE(app.call("list_forum_topics", { { "courseId", nullptr } }).ok());
}

TEST(Forums, PupilsWriteInTheirOwnCoursesUnderTheirOwnName)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto art = fixtures::add_course(app, "Art");
    auto pupil = fixtures::add_user(app, "Ada", "student");
    fixtures::enrol(app, maths, pupil);
    // An enrolment row exists for Art, but its status is inactive, so the pupil must be treated as
    // not enrolled.
    fixtures::enrol(app, art, pupil, "inactive");
    fixtures::act_as(app, pupil);

    // The author name sent is ignored for a pupil and replaced by the account's name; otherwise a
    // pupil could post as "Teacher".
    auto topic = app.call("create_forum_topic", topic_args(maths, "Question", "Teacher"));
    ASSERT_TRUE(topic.ok()) << topic.error();
    EXPECT_EQ((*topic)["author_name"], "Ada");
    auto reply = app.call("create_forum_post", post_args((*topic)["id"].get<std::string>(), "me again", "Bob"));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["author_name"], "Ada");
    EXPECT_EQ(app.call("list_forum_topics", { { "courseId", maths } })->size(), 1u);

    // Not (or no longer) enrolled: like a course that does not exist.
    EXPECT_EQ(app.call("create_forum_topic", topic_args(art, "Q")).error(), "Course not found");
    EXPECT_EQ(app.call("list_forum_topics", { { "courseId", art } })->dump(), "[]");

    json const calls[] = {
        { "list_forum_topics", { { "courseId", maths } } },
        { "create_forum_topic", topic_args(maths, "T") },
        { "list_forum_posts", { { "topicId", (*topic)["id"] } } },
        { "create_forum_post", post_args((*topic)["id"].get<std::string>(), "b") },
    };
    // Each entry pairs a role with its expected error, the null role being the signed-out case.
    // Pupils are absent because they may use these commands.
    fixtures::Refusal const refused[] = { { nullptr, "Not authenticated" }, { "parent", "Access denied" } };
    fixtures::expect_refused(app, calls, refused);
}

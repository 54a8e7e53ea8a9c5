// Course forums: their cores and their desktop commands.
#include "features/classroom/forums.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/records.h"
#include "json/json.h"

namespace hv {

// Keeps the topics of a course forum and the posts under them, in two layers. The store, insert
// and query functions work on the connection they are given and do not ask who is calling. The
// desktop commands wrap them: they take the database lock, resolve the caller, check that the
// course is within reach, and only then read or write. Posts carry no course of their own, so
// their commands first look it up through the topic. Before a write, the author's name is settled
// according to the caller's role.
void write_json(json::Writer& w, ForumTopic const& t)
{
    w.begin_object();
    json::field(w, "id", t.id);
    json::field(w, "course_id", t.course_id);
    json::field(w, "title", t.title);
    json::field(w, "author_name", t.author_name);
    json::field(w, "post_count", t.post_count);
    json::field(w, "created_at", t.created_at);
    w.end_object();
}

void write_json(json::Writer& w, ForumPost const& p)
{
    w.begin_object();
    json::field(w, "id", p.id);
    json::field(w, "topic_id", p.topic_id);
    json::field(w, "author_name", p.author_name);
    json::field(w, "body", p.body);
    json::field(w, "created_at", p.created_at);
    w.end_object();
}

Result<Done> store_forum_topic(db::Connection& conn, ForumTopic const& t)
{
    HV_CHECK(conn.execute("INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
        { t.id, t.course_id, t.title, t.author_name, t.created_at }));
    return Done {};
}

Result<Done> store_forum_post(db::Connection& conn, ForumPost const& p)
{
    HV_CHECK(conn.execute("INSERT INTO forum_posts (id, topic_id, author_name, body, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
        { p.id, p.topic_id, p.author_name, p.body, p.created_at }));
    return Done {};
}

Result<ForumTopic> insert_forum_topic(db::Connection& conn, CreateForumTopicInput const& input)
{
    // The count is set to 1 by hand because the opening post is stored along with the topic; it
    // equals what `query_forum_topics` would count right after.
    ForumTopic topic { new_uuid(), input.course_id, std::string(trim(input.title)),
        std::string(trim(input.author_name)), 1, now_rfc3339() };
    // The opening post takes the topic's trimmed author and its very timestamp, so the two rows
    // agree on who started the thread and when.
    ForumPost first { new_uuid(), topic.id, topic.author_name, std::string(trim(input.body)), topic.created_at };
    // A topic without its opening post would list as an empty thread.
    return db::in_transaction(conn, [&]() -> Result<ForumTopic> {
        // The topic goes in first, since the post refers to its id. A failure in either step
        // leaves the lambda as a failed result, which is how the transaction learns that it must
        // not keep the other.
        HV_CHECK(store_forum_topic(conn, topic));
        HV_CHECK(store_forum_post(conn, first));
        return topic;
    });
}

// Does not look the topic up itself; `create_forum_post_command` has done so before calling. A
// single insert needs no transaction of its own.
Result<ForumPost> insert_forum_post(db::Connection& conn, CreateForumPostInput const& input)
{
    ForumPost post { new_uuid(), input.topic_id, std::string(trim(input.author_name)), std::string(trim(input.body)),
        now_rfc3339() };
    HV_CHECK(store_forum_post(conn, post));
    return post;
}

Result<std::vector<ForumTopic>> query_forum_topics(db::ReadConnection& conn, std::string const& course_id)
{
    // The left join keeps a topic that has no posts, as `store_forum_topic` can leave one. Such a
    // topic yields one joined row with a null p.id, which COUNT(p.id) counts as 0; COUNT(*) would
    // report 1.
    HV_TRY(auto rows, conn.query("SELECT t.id, t.course_id, t.title, t.author_name, COUNT(p.id), t.created_at\n"
                                 "FROM forum_topics t LEFT JOIN forum_posts p ON p.topic_id = t.id\n"
                                 "WHERE t.course_id = ?1 GROUP BY t.id ORDER BY t.created_at DESC",
                          { course_id }));
    std::vector<ForumTopic> topics;
    topics.reserve(rows.size());
    for (auto const& r : rows)
        topics.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.text(5) });
    return topics;
}

// An unknown topic gives an empty list, the same as a topic without posts. A caller that must tell
// them apart asks `topic_course` first.
Result<std::vector<ForumPost>> query_forum_posts(db::Connection& conn, std::string const& topic_id)
{
    HV_TRY(auto rows, conn.query("SELECT id, topic_id, author_name, body, created_at FROM forum_posts\n"
                                 "WHERE topic_id = ?1 ORDER BY created_at ASC",
                          { topic_id }));
    std::vector<ForumPost> posts;
    posts.reserve(rows.size());
    for (auto const& r : rows)
        posts.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4) });
    return posts;
}

// The forums page is for administrators, teachers and pupils; a pupil
// reaches only the forums of their own courses.
static Result<Caller> forum_caller(AppState& app, db::Connection& conn)
{
    // The caller is resolved on the connection passed in, so each command takes the lock before
    // coming here.
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::student }));
    return desktop_caller(app, conn, std::move(user));
}

// A pupil writes under their own name, never as the teacher or a classmate.
static std::string author_for(Caller const& caller, std::string const& typed)
{
    // A name typed by a pupil is replaced without an error: if Ana sends "Teacher", the post is
    // stored under Ana. Other roles keep what they typed, and the insert functions trim either
    // one.
    return caller.user.role == Role::student ? caller.user.name : typed;
}

// A failed read is passed on as it is, while a missing row becomes "Topic not found".
// `list_forum_posts_command` depends on that difference.
static Result<std::string> topic_course(db::Connection& conn, std::string const& topic_id)
{
    HV_TRY(auto row, conn.query_row("SELECT course_id FROM forum_topics WHERE id = ?1", { topic_id }));
    if (!row)
        return Error { "Topic not found", ErrorKind::not_found };
    return row->text(0);
}

static Result<std::vector<ForumTopic>> list_forum_topics_command(AppState& app, std::string const& course_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, forum_caller(app, db.conn()));
    // A course out of reach lists like an unknown one: empty.
    if (!check_course_access(db.conn(), caller, course_id).ok())
        return std::vector<ForumTopic> {};
    return query_forum_topics(db.conn(), course_id);
}

static Result<ForumTopic> create_forum_topic_command(AppState& app, CreateForumTopicInput input)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, forum_caller(app, db.conn()));
    // Here a refusal is returned as an error, unlike in the listing, because an empty answer would
    // hide that nothing was stored.
    HV_CHECK(check_course_access(db.conn(), caller, input.course_id));
    // Has to come before the insert, which stores whatever name the input holds. The input is
    // taken by value so that it can be changed here.
    input.author_name = author_for(caller, input.author_name);
    return insert_forum_topic(db.conn(), input);
}

static Result<std::vector<ForumPost>> list_forum_posts_command(AppState& app, std::string const& topic_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, forum_caller(app, db.conn()));
    // A topic the caller may not see lists no posts; a failed read is
    // answered as the failure it is.
    auto course_id = topic_course(db.conn(), topic_id);
    // A failed topic lookup is rewrapped as an access result, so that a missing topic and a course
    // out of reach are handled by the same two tests below.
    auto access = course_id.ok() ? check_course_access(db.conn(), caller, *course_id) : Result<Done>(course_id.failure());
    // This test must stay ahead of the next one. That one turns each remaining failure into an
    // empty list, and a broken read would then look like a topic without posts.
    if (!access.ok() && is_system_fault(access.failure()))
        return access.failure();
    if (!access.ok())
        return std::vector<ForumPost> {};
    return query_forum_posts(db.conn(), topic_id);
}

static Result<ForumPost> create_forum_post_command(AppState& app, CreateForumPostInput input)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, forum_caller(app, db.conn()));
    // The course comes from the stored topic, so the access check is made against the forum the
    // post will really land in.
    HV_TRY(auto course_id, topic_course(db.conn(), input.topic_id));
    // The message passed along makes a topic in a course out of reach read like one that does not
    // exist.
    HV_CHECK(check_course_access(db.conn(), caller, course_id, "Topic not found"));
    input.author_name = author_for(caller, input.author_name);
    return insert_forum_post(db.conn(), input);
}

void register_forum_commands(CommandTable& t)
{
    // The handlers take their argument under the quoted key: "courseId" and "topicId" for plain
    // ids, "input" for a whole record.
    t.add("list_forum_topics", list_forum_topics_command, arg<std::string>("courseId"));
    t.add("create_forum_topic", create_forum_topic_command, arg<CreateForumTopicInput>("input"));
    t.add("list_forum_posts", list_forum_posts_command, arg<std::string>("topicId"));
    t.add("create_forum_post", create_forum_post_command, arg<CreateForumPostInput>("input"));
}

} // namespace hv

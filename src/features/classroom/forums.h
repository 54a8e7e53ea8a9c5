// Course forums: topics, each opened with its first post, and their threads.
// Authors are free-text names, not accounts.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
class ReadConnection;
}

namespace hv {

struct CreateForumPostInput;
struct CreateForumTopicInput;

struct ForumTopic {
    std::string id;
    std::string course_id;
    std::string title;
    std::string author_name;
    std::int64_t post_count = 0;
    std::string created_at;
};
void write_json(json::Writer&, ForumTopic const&);

struct ForumPost {
    std::string id;
    std::string topic_id;
    std::string author_name;
    std::string body;
    std::string created_at;
};
void write_json(json::Writer&, ForumPost const&);

// The caller holds the Database lock and has checked who writes where.
//
// The rows exactly as given (the post count is not stored), for writers that
// build their own texts; a topic stored this way opens with no post.
Result<Done> store_forum_topic(db::Connection&, ForumTopic const&);
Result<Done> store_forum_post(db::Connection&, ForumPost const&);

// Texts are trimmed and may be empty.
// The topic and its first post, both or neither.
Result<ForumTopic> insert_forum_topic(db::Connection&, CreateForumTopicInput const&);
Result<ForumPost> insert_forum_post(db::Connection&, CreateForumPostInput const&);
// Newest first, each with its number of posts.
Result<std::vector<ForumTopic>> query_forum_topics(db::ReadConnection&, std::string const& course_id);
// Oldest first.
Result<std::vector<ForumPost>> query_forum_posts(db::Connection&, std::string const& topic_id);

class CommandTable;
void register_forum_commands(CommandTable&);

} // namespace hv

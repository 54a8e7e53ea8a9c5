// Announcements: notices to one course or, without a course, to everyone.
#pragma once

#include "base/result.h"
#include "json/pieces.h"

#include <optional>
#include <string>
#include <vector>

namespace hv::db {
class Connection;
class ReadConnection;
}

namespace hv {

struct Caller;
struct CreateAnnouncementInput;

struct Announcement {
    std::string id;
    std::optional<std::string> course_id; // none: a general announcement
    std::string title;
    std::string body;
    std::optional<std::string> author_id;
    std::string created_at;
};
void write_json(json::Writer&, Announcement const&);

// The caller holds the Database lock for every function below.

// Stores the announcement with trimmed title and body and the course id as
// given; "Title is required" for a blank title. Checks no course: a course
// that does not exist fails with the database's foreign-key message.
Result<Announcement> insert_announcement(db::Connection&, CreateAnnouncementInput const&,
    std::optional<std::string> const& author_id);
// With a course: its announcements and every general one; without: all of
// them. Newest first, at most 100. Looks at no school.
Result<std::vector<Announcement>> query_course_announcements(db::ReadConnection&, std::optional<std::string> const& course_id);

// The desktop's road of a signed-in author: the author is the caller, and a
// course must be one of the caller's school ("Course not found"); no course
// posts a general announcement. The portal, whose teachers post only to the
// courses they teach and never without one, checks that in its own words
// and calls `insert_announcement`.
Result<Announcement> create_announcement(db::Connection&, Caller const&, CreateAnnouncementInput const&);
// As `query_course_announcements`, limited to the caller's school: a
// course elsewhere lists like an unknown one (the general announcements).
Result<std::vector<Announcement>> list_school_announcements(db::Connection&, Caller const&,
    std::optional<std::string> const& course_id);
// The same list written as it is read, row by row, with the bytes of its
// JSON: never more than a row and a piece of text in memory, however long
// the announcements. The text goes to `send` in pieces (`json::hand_on`).
Result<Done> write_school_announcements(db::ReadConnection&, Caller const&, std::optional<std::string> const& course_id,
    json::Writer& w, json::PieceSink const& send);
// Who may delete it is `announcement_deletion`'s rule: "Access denied" for
// others. An id that names nothing in the caller's school changes nothing
// and is no error.
Result<Done> delete_announcement(db::Connection&, Caller const&, std::string const& id);
// The deletion itself, for a face that has checked the rule in its own
// words; an unknown id changes nothing.
Result<Done> remove_announcement(db::Connection&, std::string const& id);

class CommandTable;
void register_announcement_commands(CommandTable&);

} // namespace hv

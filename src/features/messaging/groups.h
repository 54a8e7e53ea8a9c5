// Contact groups: a course's list of people for messaging (its pupils, its
// teachers or a hand-picked list) and their members. Every group command
// works in the caller's school: a group of another school's course is
// answered exactly like one that does not exist.
#pragma once

#include "app/caller.h"
#include "base/result.h"
#include "features/messaging/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct WhatsAppGroup {
    std::string id;
    std::string course_id;
    std::string course_title;
    std::string name;
    std::string kind; // "students", "teachers" or "custom"
    std::int64_t member_count = 0;
    std::string created_at;
    // From the group's link to a chat on the messaging platform; all none
    // without one.
    std::optional<std::string> invite_link;
    std::optional<std::string> external_name;
    std::optional<std::string> external_group_id;
    std::optional<std::string> native_status;
    std::optional<std::string> creation_error;
    std::optional<std::string> group_description;
};
void write_json(json::Writer&, WhatsAppGroup const&);

struct WhatsAppGroupMember {
    std::string user_id;
    std::string name;
    std::optional<std::string> phone; // as stored
    std::string role;
    bool opted_in = false;
};
void write_json(json::Writer&, WhatsAppGroupMember const&);

// The caller holds the Database lock for all of these.
//
// The course of a contact group of the caller's school and its kind; none
// for a group that does not exist there.
struct ContactGroupRef {
    std::string course_id;
    std::string kind;
};
Result<std::optional<ContactGroupRef>> find_contact_group(db::Connection&, Caller const&, std::string const& group_id);

// By course title then name (without a course), by name within one; both
// ignoring ASCII case.
Result<std::vector<WhatsAppGroup>> list_whatsapp_groups(db::Connection&, Caller const&,
    std::optional<std::string> const& course_id);
// "Invalid group kind" (tested first), "Course not found".
Result<WhatsAppGroup> create_whatsapp_group(db::Connection&, Caller const&, CreateWhatsAppGroupInput const&);
// Its members, link and scheduled broadcasts go with it; its sent messages
// stay in the log without a group. An unknown id changes nothing.
Result<Done> delete_whatsapp_group(db::Connection&, Caller const&, std::string const& group_id);
Result<std::vector<WhatsAppGroupMember>> list_whatsapp_group_members(db::Connection&, Caller const&,
    std::string const& group_id);
// A member already there stays as they were. A group or user unknown in the
// caller's school: "FOREIGN KEY constraint failed".
Result<Done> add_whatsapp_group_member(db::Connection&, Caller const&, std::string const& group_id,
    std::string const& user_id);
Result<Done> remove_whatsapp_group_member(db::Connection&, Caller const&, std::string const& group_id,
    std::string const& user_id);
// Replaces the members in one transaction: the course's actively enrolled
// pupils, or its teacher (without one, the teachers of the caller's
// school). The number of members added; "Group not found", "Custom groups
// must be managed manually".
Result<std::int64_t> sync_whatsapp_group_members(db::Connection&, Caller const&, std::string const& group_id);

// The desktop's caller of every messaging command that works on contact
// groups: a teacher or an administrator ("Not authenticated", "Access
// denied"), in the active school. The caller holds the Database lock.
Result<Caller> messaging_staff_caller(AppState&, db::Connection&);

class CommandTable;
void register_whatsapp_group_commands(CommandTable&);

} // namespace hv

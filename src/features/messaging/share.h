// Share messages: the system's message texts about an assignment, an
// announcement or the running live class (or a free text), and one
// click-to-chat link per member of a contact group, for pasting or opening.
// Nothing is sent and nothing is written here.
#pragma once

#include "app/caller.h"
#include "base/result.h"
#include "features/messaging/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct AppState;

// What the messages need of the running class session: whether one runs,
// its course title and PIN, and the pupils' join page on this machine's
// local network address (none when the address is not known).
struct LiveClassStatus {
    bool running = false;
    std::optional<std::string> course_title;
    std::optional<std::string> pin;
    std::optional<std::string> join_url;
};
// Copied under the hub lock, which this takes inside the caller's Database
// lock; "poisoned lock: another task failed inside". Another school's class
// reads as none running.
Result<LiveClassStatus> live_class_status(AppState&, db::Connection&, Caller const&);

// The click-to-chat service: "/" + number + "?text=" + the encoded message.
inline constexpr char const* click_to_chat_origin = "https://wa.me";

struct WhatsAppShareRecipient {
    std::string user_id;
    std::string name;
    std::optional<std::string> phone; // as stored
    std::optional<std::string> wa_url; // none without a usable number
};
void write_json(json::Writer&, WhatsAppShareRecipient const&);

struct WhatsAppShare {
    std::string message;
    std::string group_paste; // the same text, for a group chat
    std::vector<WhatsAppShareRecipient> recipients;
    std::vector<std::string> missing_phones; // names of members without a link
};
void write_json(json::Writer&, WhatsAppShare const&);

// The message of one kind, lines joined by line feeds:
// "hub": "🎓 Live class: <title>", "PIN: <pin>", ["Join: <url>"], "", "— Halvorn";
// "task"/"assignment": "📚 <course>", "📝 Assignment: <title>", ["Due: <due>"],
//   ["", <description>], "", "— Halvorn";
// "announcement": "📢 <title>", ["Course: <course>"], "", <body>, "", "— Halvorn";
// any other kind: the custom message unchanged.
// Refusals: "No live class hub session", "assignment_id required",
// "Assignment not found", "announcement_id required", "Announcement not
// found", "Unknown share kind or missing custom_message". With a school, an
// assignment or a course announcement of another school is not found.
// The caller holds the Database lock.
Result<std::string> build_share_text(db::Connection&, std::optional<LiveClassStatus> const& live_class,
    WhatsAppShareInput const& input, std::optional<std::string> const& school_id);

// The text's UTF-8 bytes for a URL query: letters, digits and "-._~" as they
// are, a blank as "+", every other byte as "%" and two upper-case hex digits.
std::string url_encode_text(std::string_view text);

// The message and, with a group of the caller's school, a link for each of
// its members by name. The caller holds the Database lock.
Result<WhatsAppShare> build_whatsapp_share(db::Connection&, Caller const&,
    std::optional<LiveClassStatus> const& live_class, WhatsAppShareInput const& input);

class CommandTable;
void register_whatsapp_share_commands(CommandTable&);

} // namespace hv

// Share messages and click-to-chat links.
#include "features/messaging/share.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/text.h"
#include "db/database.h"
#include "features/messaging/groups.h"
#include "features/messaging/phone.h"
#include "json/json.h"
#include "net/local_address.h"

namespace hv {

// Builds the text of a share message for the live class, an assignment, an announcement or free
// wording and, when a contact group is given, a click-to-chat link for each member with that text
// filled in. Nothing is sent from here: the result is text and links for a person to use. The
// command checks the role, takes the database lock, reads the live class state and then builds the
// share. The text comes first, so an error in it ends the work before the group is read.
void write_json(json::Writer& w, WhatsAppShareRecipient const& r)
{
    w.begin_object();
    json::field(w, "user_id", r.user_id);
    json::field(w, "name", r.name);
    json::field(w, "phone", r.phone);
    json::field(w, "wa_url", r.wa_url);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppShare const& s)
{
    w.begin_object();
    json::field(w, "message", s.message);
    json::field(w, "group_paste", s.group_paste);
    json::field(w, "recipients", s.recipients);
    json::field(w, "missing_phones", s.missing_phones);
    w.end_object();
}

// Describes the live class only if it is the caller's own; otherwise the default status is
// returned, without title, PIN or link.
Result<LiveClassStatus> live_class_status(AppState& app, db::Connection& conn, Caller const& caller)
{
    LiveClassStatus status;
    std::uint16_t port = 0;
    {
        // The share command already holds the database lock here, so the order is database first,
        // then hub. Code that takes both in the opposite order could deadlock with it. The block
        // ends the hub lock's scope, which is why the port is copied out.
        HV_TRY(auto hub, app.hub.lock());
        HV_TRY(auto live, live_class_for(conn, caller, *hub));
        if (live != LiveClass::callers)
            return status;
        status.running = hub->running;
        status.course_title = hub->course_title;
        status.pin = current_pin(hub->pin);
        port = hub->port;
    }
    // The address lookup reads the system's tables: outside the hub lock.
    status.join_url = net::lan_http_url(net::local_ipv4_text(), port, "/student");
    return status;
}

namespace {

// Written as UTF-8 byte escapes, like the other symbols below, so the text does not depend on the
// source file's encoding. The space after an escape also ends it: a hex escape swallows every hex
// digit that follows.
constexpr char const* signature = "\xE2\x80\x94 Halvorn";

// Puts line breaks between the entries only, with none at the end. An empty entry makes a blank
// line: "a", "", "b" gives "a\n\nb".
std::string join_lines(std::vector<std::string> const& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text.push_back('\n');
        text += lines[i];
    }
    return text;
}

Result<std::string> live_class_text(std::optional<LiveClassStatus> const& live_class)
{
    if (!live_class || !live_class->running)
        return Error { "No live class hub session", ErrorKind::not_found };
    std::vector<std::string> lines {
        "\xF0\x9F\x8E\x93 Live class: " + live_class->course_title.value_or("Class"),
        "PIN: " + live_class->pin.value_or(""),
    };
    // Without a link the line is left out, whereas a missing title falls back to "Class" and a
    // missing PIN leaves its label empty.
    if (live_class->join_url)
        lines.push_back("Join: " + *live_class->join_url);
    lines.push_back("");
    lines.push_back(signature);
    return join_lines(lines);
}

Result<std::string> assignment_text(db::Connection& conn, std::optional<std::string> const& assignment_id,
    std::optional<std::string> const& school_id)
{
    if (!assignment_id)
        return Error { "assignment_id required", ErrorKind::refused };
    // A null school lifts the school condition. With one, another school's assignment is reported
    // as not found, just like an unknown id.
    auto row = conn.query_row("SELECT c.title, a.title, a.description, a.due_at\n"
                              "FROM assignments a\n"
                              "JOIN courses c ON c.id = a.course_id\n"
                              "WHERE a.id = ?1 AND (?2 IS NULL OR c.school_id = ?2)",
        { *assignment_id, db::value_of(school_id) });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Assignment not found", ErrorKind::not_found };
    auto const& r = *row.value();
    std::vector<std::string> lines {
        "\xF0\x9F\x93\x9A " + r.text(0),
        "\xF0\x9F\x93\x9D Assignment: " + r.text(1),
    };
    if (auto due = r.opt_text(3))
        lines.push_back("Due: " + *due);
    // Trimming serves only the test for a blank description; the text itself is added as stored,
    // with its own line breaks.
    if (auto description = r.opt_text(2); description && !trim(*description).empty()) {
        lines.push_back("");
        lines.push_back(*description);
    }
    lines.push_back("");
    lines.push_back(signature);
    return join_lines(lines);
}

Result<std::string> announcement_text(db::Connection& conn, std::optional<std::string> const& announcement_id,
    std::optional<std::string> const& school_id)
{
    if (!announcement_id)
        return Error { "announcement_id required", ErrorKind::refused };
    // The LEFT JOIN keeps an announcement that has no course. Such a one matches for any school,
    // while one tied to a course matches only for that course's school.
    auto row = conn.query_row("SELECT a.title, a.body, c.title\n"
                              "FROM announcements a\n"
                              "LEFT JOIN courses c ON c.id = a.course_id\n"
                              "WHERE a.id = ?1 AND (?2 IS NULL OR a.course_id IS NULL OR c.school_id = ?2)",
        { *announcement_id, db::value_of(school_id) });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Announcement not found", ErrorKind::not_found };
    auto const& r = *row.value();
    std::vector<std::string> lines { "\xF0\x9F\x93\xA2 " + r.text(0) };
    if (auto course = r.opt_text(2))
        lines.push_back("Course: " + *course);
    lines.push_back("");
    lines.push_back(r.text(1));
    lines.push_back("");
    lines.push_back(signature);
    return join_lines(lines);
}

} // namespace

// The known kinds come first and ignore `custom_message`. Any other kind is accepted as long as a
// custom message is given, and that message is returned unchanged, without a signature.
Result<std::string> build_share_text(db::Connection& conn, std::optional<LiveClassStatus> const& live_class,
    WhatsAppShareInput const& input, std::optional<std::string> const& school_id)
{
    if (input.kind == "hub")
        return live_class_text(live_class);
    if (input.kind == "task" || input.kind == "assignment")
        return assignment_text(conn, input.assignment_id, school_id);
    if (input.kind == "announcement")
        return announcement_text(conn, input.announcement_id, school_id);
    if (!input.custom_message)
        return Error { "Unknown share kind or missing custom_message", ErrorKind::refused };
    return *input.custom_message;
}

// Encodes byte by byte for a query value, so a multi-byte UTF-8 character becomes several escapes:
// bytes C3 A9 give "%C3%A9", and a line break gives "%0A". A space becomes "+", and a real plus
// sign becomes "%2B", so the two stay distinct. The reservation covers the worst case of three
// characters per byte.
std::string url_encode_text(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        // Where `char` is signed, bytes from 0x80 up are negative, and the shift below would give
        // an index outside the digit table.
        auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
            || b == '_' || b == '~') {
            out.push_back(c);
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

Result<WhatsAppShare> build_whatsapp_share(db::Connection& conn, Caller const& caller,
    std::optional<LiveClassStatus> const& live_class, WhatsAppShareInput const& input)
{
    auto country_code = load_country_code(conn);
    HV_TRY(auto message, build_share_text(conn, live_class, input, caller.school_id));
    // The message and the text to paste into a group start out identical. Without a group, or with
    // one not found for this caller, this is already the whole answer, not an error.
    WhatsAppShare share { message, message, {}, {} };
    if (!input.group_id)
        return share;
    HV_TRY(auto group, find_contact_group(conn, caller, *input.group_id));
    if (!group)
        return share;
    // Filters by group id alone, because the lookup above has already tied the group to the
    // caller.
    HV_TRY(auto rows, conn.query("SELECT u.id, u.name, u.phone\n"
                                 "FROM whatsapp_group_members m\n"
                                 "JOIN users u ON u.id = m.user_id\n"
                                 "WHERE m.group_id = ?1\n"
                                 "ORDER BY u.name COLLATE NOCASE",
                          { *input.group_id }));
    // Encoded once, as every link carries the same text.
    auto encoded = url_encode_text(message);
    for (auto const& r : rows) {
        WhatsAppShareRecipient recipient { r.text(0), r.text(1), r.opt_text(2), std::nullopt };
        if (recipient.phone) {
            if (auto number = normalize_phone(*recipient.phone, country_code))
                recipient.wa_url = std::string(click_to_chat_origin) + "/" + *number + "?text=" + encoded;
        }
        // A missing number and one that does not normalise both end up here. The member is listed
        // as a recipient all the same, only without a link. The name must be copied before the
        // recipient is moved in the next step.
        if (!recipient.wa_url)
            share.missing_phones.push_back(recipient.name);
        share.recipients.push_back(std::move(recipient));
    }
    return share;
}

// The share dialog of the messaging page is a teacher's or an administrator's.
static Result<WhatsAppShare> build_share_command(AppState& app, WhatsAppShareInput const& input)
{
    // The role is checked before the database lock is taken, so a refused user never waits for it.
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    HV_TRY(auto live_class, live_class_status(app, db.conn(), caller));
    return build_whatsapp_share(db.conn(), caller, live_class, input);
}

void register_whatsapp_share_commands(CommandTable& t)
{
    t.add("build_whatsapp_share", build_share_command, arg<WhatsAppShareInput>("input"));
}

} // namespace hv

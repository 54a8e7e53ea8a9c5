// Inbound messages and their routing into a course forum: the cores and the
// desktop commands.
#include "features/compliance/inbound.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/forums.h"
#include "features/messaging/records.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Moves stored inbound messages on from "pending", either by posting them into a course forum or
// by marking them ignored, and lists them. Routing reads the course from the settings, lets
// routing_topic reuse or create the topic, stores the post and then marks the message, all in one
// savepoint. The cores expect a connection that is already locked. The desktop commands check
// access first, then take the lock and hand its connection to a core.
static constexpr char const* enabled_key = "whatsapp_inbound_enabled";
static constexpr char const* course_key = "whatsapp_inbound_course_id";
static constexpr char const* topic_key = "whatsapp_inbound_topic_id";

static constexpr char const* routing_topic_title = "WhatsApp Replies";
static constexpr char const* routing_topic_author = "Halvorn";
static constexpr char const* unnamed_sender = "WhatsApp user";

// The stored routing topic; an empty value counts as none.
static std::optional<std::string> stored_topic_id(db::Connection& conn)
{
    auto topic = read_stored_setting(conn, topic_key);
    if (topic && topic->empty())
        return std::nullopt;
    return topic;
}

// Each part is read on its own, so one failed read leaves only its own field at the default and
// the others still arrive.
WhatsAppInboundRoutingSettings load_inbound_routing_settings(db::Connection& conn)
{
    WhatsAppInboundRoutingSettings settings;
    // Only the exact text "true" switches routing on. An absent setting compares unequal and so
    // counts as off.
    settings.enabled = read_stored_setting(conn, enabled_key) == "true";
    settings.course_id = read_stored_setting(conn, course_key).value_or("");
    settings.topic_id = stored_topic_id(conn);
    if (settings.topic_id) {
        // The title is looked up by the topic's id alone, without regard to the course. If the
        // topic is gone the id is still reported, but without a title.
        auto title = conn.query_row("SELECT title FROM forum_topics WHERE id = ?1", { *settings.topic_id });
        if (title.ok() && title.value())
            settings.topic_title = title.value()->text(0);
    }
    auto pending = conn.query_row("SELECT COUNT(*) FROM whatsapp_inbound_messages WHERE status = 'pending'");
    if (pending.ok() && pending.value())
        settings.pending_count = pending.value()->integer(0);
    return settings;
}

// The routing topic of `course_id`: the stored one while it belongs to the
// course, else a new one, stored in its place.
static Result<std::string> routing_topic(db::Connection& conn, std::string const& course_id)
{
    // Only one topic id is kept, whatever the course. After the routing course changes from A to B
    // the stored topic still belongs to A, the count is 0, and a new topic made for B takes its
    // place in the setting.
    if (auto stored = stored_topic_id(conn)) {
        HV_TRY(auto found, conn.query_row("SELECT COUNT(*) FROM forum_topics WHERE id = ?1 AND course_id = ?2",
            { *stored, course_id }));
        if (found && found->integer(0) > 0)
            return *stored;
    }
    ForumTopic topic { new_uuid(), course_id, routing_topic_title, routing_topic_author, 0, now_rfc3339() };
    // Two writes that belong together, so this runs inside the caller's savepoint. If storing the
    // setting fails, the topic just inserted is rolled back too.
    HV_CHECK(store_forum_topic(conn, topic));
    HV_CHECK(upsert_setting(conn, topic_key, topic.id));
    return topic.id;
}

// All refusals are decided before the savepoint opens, so a refused message leaves no trace in the
// forum, the settings or its own row.
Result<RoutedInbound> route_inbound_to_forum(db::Connection& conn, std::string const& inbound_id)
{
    // Trimmed before the test, so a stored value of blanks alone counts as no course.
    auto const course_id = std::string(trim(read_stored_setting(conn, course_key).value_or("")));
    if (course_id.empty())
        return Error { "Inbound routing course is not configured", ErrorKind::refused };
    auto row = conn.query_row("SELECT body, from_user_name, status FROM whatsapp_inbound_messages WHERE id = ?1",
        { inbound_id });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Inbound message not found", ErrorKind::not_found };
    auto const body = row.value()->text(0);
    auto const sender = row.value()->opt_text(1).value_or(unnamed_sender);
    auto const status = row.value()->text(2);
    // Only "ignored" and "routed" are turned away. A message with the status "unsubscribe" can
    // therefore be routed as a pending one can.
    if (status == "ignored")
        return Error { "Message was ignored", ErrorKind::refused };
    if (status == "routed")
        return Error { "Message already routed", ErrorKind::conflict };

    // A post without its message marked routed would be posted again by the
    // next routing; a new topic without a post would stand empty.
    return db::in_savepoint(conn, [&]() -> Result<RoutedInbound> {
        HV_TRY(auto topic_id, routing_topic(conn, course_id));
        // The sender's name is both the post's author and part of its heading. From "Ana" with the
        // body "Hi", the text has a heading line ending in "WhatsApp from Ana:", an empty line,
        // and then "Hi". The post's id is made here because the update below stores it with the
        // message.
        ForumPost post { new_uuid(), topic_id, sender, "\xF0\x9F\x93\xB1 WhatsApp from " + sender + ":\n\n" + body,
            now_rfc3339() };
        HV_CHECK(store_forum_post(conn, post));
        HV_CHECK(conn.execute("UPDATE whatsapp_inbound_messages\n"
                              "SET status = 'routed', routed_topic_id = ?2, routed_post_id = ?3 WHERE id = ?1",
            { inbound_id, topic_id, post.id }));
        return RoutedInbound { topic_id, post.id };
    });
}

// The shared head of every query that returns whole messages; callers append their own WHERE and
// ORDER BY. The column order is a contract with inbound_messages_of, which reads by position.
static constexpr char const* inbound_columns = "SELECT id, wa_message_id, from_phone, from_user_id, from_user_name,\n"
                                               "body, status, routed_topic_id, routed_post_id, received_at\n"
                                               "FROM whatsapp_inbound_messages\n";

// The values fill the record by position, so a column added or moved in inbound_columns needs the
// same change here and in the struct's field order. Columns 3, 4, 7 and 8 may be null: the
// sender's user id and name, and the routed topic and post.
static std::vector<WhatsAppInboundMessage> inbound_messages_of(std::vector<db::Row> const& rows)
{
    std::vector<WhatsAppInboundMessage> messages;
    messages.reserve(rows.size());
    for (auto const& r : rows) {
        messages.push_back({ r.text(0), r.text(1), r.text(2), r.opt_text(3), r.opt_text(4), r.text(5), r.text(6),
            r.opt_text(7), r.opt_text(8), r.text(9) });
    }
    return messages;
}

Result<std::vector<WhatsAppInboundMessage>> list_inbound_messages(db::Connection& conn,
    std::optional<std::string> const& status, std::optional<std::int64_t> limit)
{
    // No limit gives 50; 0 or -5 becomes 1, and 1000 becomes 200. A limit out of range is
    // adjusted, not refused.
    auto const rows_wanted = std::clamp<std::int64_t>(limit.value_or(50), 1, 200);
    // An empty status is turned into none, which is bound as null. The test "?1 IS NULL" then
    // holds for every row and the filter drops out, so one statement serves both cases.
    std::optional<std::string> one_status;
    if (status && !status->empty())
        one_status = status;
    // The rowid breaks ties between messages with the same received_at, so the order does not vary
    // from call to call.
    HV_TRY(auto rows, conn.query(std::string(inbound_columns)
                              + "WHERE ?1 IS NULL OR status = ?1\n"
                                "ORDER BY received_at DESC, rowid DESC LIMIT ?2",
                          { db::value_of(one_status), rows_wanted }));
    return inbound_messages_of(rows);
}

// Reads through the list mapping so that the column positions are kept in one place. An unknown id
// is an empty result, not an error; the caller decides what that means.
Result<std::optional<WhatsAppInboundMessage>> find_inbound_message(db::Connection& conn, std::string const& inbound_id)
{
    HV_TRY(auto rows, conn.query(std::string(inbound_columns) + "WHERE id = ?1", { inbound_id }));
    auto messages = inbound_messages_of(rows);
    if (messages.empty())
        return std::optional<WhatsAppInboundMessage> {};
    return std::optional<WhatsAppInboundMessage> { std::move(messages.front()) };
}

// The status test is part of the update itself, so no separate read is needed. A count of 0
// changed rows covers both an unknown id and a message no longer pending, and ignoring the same
// message twice is refused the second time.
Result<Done> ignore_inbound_message(db::Connection& conn, std::string const& inbound_id)
{
    HV_TRY(auto changed, conn.execute("UPDATE whatsapp_inbound_messages SET status = 'ignored'\n"
                                      "WHERE id = ?1 AND status = 'pending'",
                             { inbound_id }));
    if (changed == 0)
        return Error { "Message not found or already processed", ErrorKind::not_found };
    return Done {};
}

// Matches on the stored user id, not on the phone number, so a message that was stored without a
// user appears in nobody's list.
Result<std::vector<WhatsAppInboundMessage>> inbound_messages_of_user(db::Connection& conn, std::string const& user_id)
{
    HV_TRY(auto rows, conn.query(std::string(inbound_columns)
                              + "WHERE from_user_id = ?1\n"
                                "ORDER BY received_at ASC, rowid ASC",
                          { user_id }));
    return inbound_messages_of(rows);
}

// The desktop faces, all an administrator's: the messages come from anybody
// who writes to the school's number. The routing settings follow the
// settings table, which gives them to administrators alone.

static Result<WhatsAppInboundRoutingSettings> get_settings_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, { enabled_key, course_key, topic_key }));
    HV_TRY(auto db, app.db.lock());
    return load_inbound_routing_settings(db.conn());
}

static Result<WhatsAppInboundRoutingSettings> set_settings_command(AppState& app,
    SaveWhatsAppInboundRoutingSettingsInput const& input)
{
    // The access check also yields the signed-in user, from whom desktop_caller builds the caller
    // that the school check below needs.
    HV_TRY(auto user, require_setting_access(app, SettingUse::write, { enabled_key, course_key, topic_key }));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, desktop_caller(app, conn, std::move(user)));
    auto const course_id = std::string(trim(input.course_id));
    // Switching routing off needs no course. An empty course id is then stored and clears the
    // earlier choice.
    if (input.enabled && course_id.empty())
        return Error { "Select a course for inbound routing", ErrorKind::refused };
    // A course of another school is refused as an unknown one is.
    if (!course_id.empty())
        HV_CHECK(check_course_in_school(conn, caller, course_id));
    // One transaction, so that routing is never stored as enabled while the course it was enabled
    // with failed to be saved.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, enabled_key, input.enabled ? "true" : "false"));
        HV_CHECK(upsert_setting(conn, course_key, course_id));
        // No topic given keeps the stored one; routing checks it belongs to
        // the course before posting there.
        if (input.topic_id && !trim(*input.topic_id).empty())
            HV_CHECK(upsert_setting(conn, topic_key, std::string(trim(*input.topic_id))));
        return Done {};
    }));
    // Read back after the transaction, so the answer also carries the topic title and pending
    // count, which the input does not have.
    return load_inbound_routing_settings(conn);
}

static Result<std::vector<WhatsAppInboundMessage>> list_messages_command(AppState& app,
    std::optional<std::string> const& status, std::optional<std::int64_t> limit)
{
    HV_CHECK(require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    return list_inbound_messages(db.conn(), status, limit);
}

static Result<WhatsAppInboundMessage> route_message_command(AppState& app, std::string const& inbound_id)
{
    HV_CHECK(require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    // The returned ids are not needed here, since the message is read again below with its new
    // status and both ids. The routing has already taken effect by then and stands even if that
    // read fails.
    HV_CHECK(route_inbound_to_forum(db.conn(), inbound_id));
    HV_TRY(auto message, find_inbound_message(db.conn(), inbound_id));
    if (!message)
        return Error { "Inbound message not found", ErrorKind::not_found };
    return std::move(*message);
}

static Result<Done> ignore_message_command(AppState& app, std::string const& inbound_id)
{
    HV_CHECK(require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    return ignore_inbound_message(db.conn(), inbound_id);
}

// The argument names are the keys the commands are called with, listed in the order of each
// function's parameters after the app state.
void register_whatsapp_inbound_commands(CommandTable& t)
{
    t.add("get_whatsapp_inbound_routing_settings", get_settings_command);
    t.add("set_whatsapp_inbound_routing_settings", set_settings_command,
        arg<SaveWhatsAppInboundRoutingSettingsInput>("input"));
    t.add("list_whatsapp_inbound_messages", list_messages_command, arg<std::optional<std::string>>("status"),
        arg<std::optional<std::int64_t>>("limit"));
    t.add("route_whatsapp_inbound_message", route_message_command, arg<std::string>("inboundId"));
    t.add("ignore_whatsapp_inbound_message", ignore_message_command, arg<std::string>("inboundId"));
}

} // namespace hv

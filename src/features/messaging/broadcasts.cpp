// Text and assignment-reminder broadcasts.
#include "features/messaging/broadcasts.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/messaging/phone.h"
#include "features/messaging/templates.h"
#include "json/json.h"

namespace hv {

// Works through one list of items, one per group member, that carries each member's outcome from
// start to finish. A prepare function reads the members, fills in a request body and a pending log
// row for those who can be reached, and leaves the others skipped or failed. The send loop then
// writes a message id or an error into each item to be sent, and the record function turns the
// items into row updates and counts. The desktop commands at the end run these steps in that
// order, because recording relies on the row ids made while preparing.
Result<std::vector<BroadcastMember>> read_broadcast_members(db::Connection& conn, std::string const& group_id,
    std::optional<std::string> const& school_id)
{
    // The left join keeps members without a consent row, and COALESCE reads them as not consented,
    // so they are counted as skipped instead of vanishing. With no school, `?2 IS NULL` switches
    // the school test off. With one, the group must belong to a course of that school, so a group
    // without a course yields no members.
    HV_TRY(auto rows, conn.query("SELECT u.id, u.name, u.phone, COALESCE(c.opted_in, 0)\n"
                                 "FROM whatsapp_group_members m\n"
                                 "JOIN users u ON u.id = m.user_id\n"
                                 "LEFT JOIN whatsapp_consent c ON c.user_id = u.id\n"
                                 "WHERE m.group_id = ?1 AND (?2 IS NULL OR EXISTS (\n"
                                 "    SELECT 1 FROM whatsapp_groups g JOIN courses co ON co.id = g.course_id\n"
                                 "    WHERE g.id = m.group_id AND co.school_id = ?2))\n"
                                 "ORDER BY u.name COLLATE NOCASE",
                          { group_id, db::value_of(school_id) }));
    std::vector<BroadcastMember> members;
    members.reserve(rows.size());
    for (auto const& r : rows)
        members.push_back({ r.text(0), r.text(1), r.opt_text(2), r.integer(3) != 0 });
    return members;
}

// Leaves `item.state` alone: a new item starts as skipped, so returning none is enough to have the
// member counted that way. The error is what later tells a bad phone from missing consent.
std::optional<std::string> recipient_number(BroadcastMember const& member, std::string const& country_code,
    BroadcastItem& item)
{
    if (!member.consented || !member.phone)
        return std::nullopt;
    auto number = normalize_phone(*member.phone, country_code);
    if (!number)
        item.error = "Invalid phone for user " + member.user_id;
    return number;
}

// Expects to run inside the caller's transaction, once the number and message are settled. The row
// id is made here and kept in the item because `record_broadcast_outcomes` finds the row by it.
Result<Done> insert_pending_row(db::Connection& conn, OutboundRowFields const& fields, std::string const& user_id,
    std::string const& phone, std::string const& body, std::string const& created_at, BroadcastItem& item)
{
    item.state = BroadcastItem::State::to_send;
    item.row_id = new_uuid();
    HV_CHECK(conn.execute("INSERT INTO whatsapp_outbound_messages\n"
                          "(id, group_id, user_id, kind, ref_id, phone, body, status, created_at, broadcast_batch_id)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', ?8, ?9)",
        { item.row_id, fields.group_id, user_id, fields.kind, db::value_of(fields.ref_id), phone, body, created_at,
            fields.batch_id }));
    return Done {};
}

namespace {

json::Value text_message(std::string const& to, std::string const& text)
{
    return { { "messaging_product", "whatsapp" }, { "to", to }, { "type", "text" }, { "text", { { "body", text } } } };
}

json::Value template_message(std::string const& to, WhatsAppTemplateSettings const& settings,
    std::vector<std::string> const& parameters)
{
    // Begins as an explicit array so that an empty parameter list is still written as [] and not
    // as null. The order of the parameters is kept, since they fill the template's placeholders by
    // position.
    auto list = json::Value::array();
    for (auto const& p : parameters)
        list.push_back({ { "type", "text" }, { "text", p } });
    return { { "messaging_product", "whatsapp" }, { "to", to }, { "type", "template" },
        { "template",
            { { "name", settings.assignment_name }, { "language", { { "code", settings.assignment_language } } },
                { "components", json::Value::array({ json::Value { { "type", "body" }, { "parameters", list } } }) } } } };
}

// The log row's reference: the assignment, else the announcement, else the
// group for a free text.
std::optional<std::string> text_ref_id(SendWhatsAppBroadcastInput const& input)
{
    // The kind of the input plays no part here: if both an assignment and an announcement are
    // given, the assignment is logged.
    if (input.assignment_id)
        return input.assignment_id;
    if (input.announcement_id)
        return input.announcement_id;
    if (input.custom_message)
        return input.group_id;
    // Reached when the input holds none of the three; the row is then logged without a reference.
    return std::nullopt;
}

} // namespace

Result<PreparedBroadcast> prepare_text_broadcast(db::Connection& conn, std::optional<LiveClassStatus> const& live_class,
    SendWhatsAppBroadcastInput const& input, std::optional<std::string> const& school_id, Clock const& clock)
{
    PreparedBroadcast prepared;
    HV_TRY(prepared.config, load_whatsapp_api_config(conn));
    prepared.endpoint = cloud_api_endpoint();
    auto country_code = load_country_code(conn);
    // The text is the same for every member, so it is built once, and before the transaction: a
    // refusal here leaves no pending rows behind.
    HV_TRY(auto text, build_share_text(conn, live_class,
                          { input.kind, input.assignment_id, input.announcement_id, input.group_id, input.custom_message },
                          school_id));
    HV_TRY(auto members, read_broadcast_members(conn, input.group_id, school_id));
    auto ref_id = text_ref_id(input);
    auto batch_id = new_uuid();
    OutboundRowFields fields { input.group_id, input.kind, ref_id, batch_id };
    // One failed insert ends the whole broadcast with an error before any request is made, so no
    // message goes out without its row.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        for (auto const& member : members) {
            // Added before the number is checked, so that members who cannot be reached still
            // count as skipped. The reference holds only until the next `emplace_back`, which may
            // move the items.
            auto& item = prepared.items.emplace_back();
            auto number = recipient_number(member, country_code, item);
            if (!number)
                continue;
            // The item gets the full request body as JSON, while the log row below gets the plain
            // text.
            item.message = json::write_compact(text_message(*number, text));
            HV_CHECK(insert_pending_row(conn, fields, member.user_id, *number, text, format_rfc3339(clock()), item));
        }
        return Done {};
    }));
    return prepared;
}

Result<PreparedBroadcast> prepare_template_broadcast(db::Connection& conn,
    SendWhatsAppTemplateBroadcastInput const& input, std::optional<std::string> const& school_id, Clock const& clock)
{
    PreparedBroadcast prepared;
    // Limits the error texts, not the counts: seven failed members still give a failed count of 7,
    // with five texts.
    prepared.error_cap = 5;
    HV_TRY(prepared.config, load_whatsapp_api_config(conn));
    prepared.endpoint = cloud_api_endpoint();
    auto settings = load_template_settings(conn);
    if (!settings.assignment_configured)
        return Error { "Assignment reminder template is not configured", ErrorKind::refused };
    auto country_code = load_country_code(conn);
    HV_TRY(auto members, read_broadcast_members(conn, input.group_id, school_id));
    auto batch_id = new_uuid();
    // `OutboundRowFields` holds references, so the kind, the reference and the batch id are named
    // locals that stay alive for as long as `fields` is used.
    std::string const kind = "template_assignment";
    std::optional<std::string> ref_id = input.assignment_id;
    OutboundRowFields fields { input.group_id, kind, ref_id, batch_id };
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        for (auto const& member : members) {
            auto& item = prepared.items.emplace_back();
            auto number = recipient_number(member, country_code, item);
            if (!number)
                continue;
            // Built per member because the name is one of the inputs. A failure here marks this
            // member alone as failed, with no row and no request, and the loop goes on.
            auto parameters = assignment_template_parameters(conn, input.assignment_id, member.name, school_id);
            if (!parameters.ok()) {
                item.state = BroadcastItem::State::failed;
                item.error = parameters.error();
                continue;
            }
            auto body = "template:" + settings.assignment_name;
            for (auto const& p : parameters.value())
                body += " | " + p;
            item.message = json::write_compact(template_message(*number, settings, parameters.value()));
            HV_CHECK(insert_pending_row(conn, fields, member.user_id, *number, body, format_rfc3339(clock()), item));
        }
        return Done {};
    }));
    return prepared;
}

// One failed request does not stop the rest. The state stays `to_send` either way; the presence of
// `wa_message_id` is what marks success for the record step.
void send_prepared_broadcast(PreparedBroadcast& prepared, SendDeadline deadline, Clock const& clock)
{
    for (auto& item : prepared.items) {
        if (item.state != BroadcastItem::State::to_send)
            continue;
        auto sent = send_whatsapp_message(prepared.endpoint, prepared.config, item.message, deadline);
        if (sent.ok()) {
            item.wa_message_id = std::move(sent).value();
            // A time set beforehand is kept; otherwise the clock is read after the reply, so each
            // message has its own time.
            if (item.sent_at.empty())
                item.sent_at = format_rfc3339(clock());
        } else {
            item.error = sent.error();
        }
    }
}

Result<BatchSendResult> record_broadcast_outcomes(db::Connection& conn, PreparedBroadcast const& prepared)
{
    BatchSendResult result;
    // The cap is compared with all the texts so far, including phone texts, which are added
    // without this check. With a cap of 5, three phone texts followed by four failures keep two of
    // the failures; phone texts that come later still go in beyond 5.
    auto keep = [&](std::string const& error) {
        if (result.errors.size() < prepared.error_cap)
            result.errors.push_back(error);
    };
    for (auto const& item : prepared.items) {
        switch (item.state) {
        case BroadcastItem::State::skipped:
            ++result.skipped;
            if (item.error)
                result.errors.push_back(*item.error);
            break;
        // Such an item never got a log row, so there is nothing to update, only to count.
        case BroadcastItem::State::failed:
            ++result.failed;
            keep(item.error.value_or(""));
            break;
        case BroadcastItem::State::to_send:
            // Without a message id the request failed, and its error text goes both into the row
            // and, within the cap, into the result.
            if (item.wa_message_id) {
                HV_CHECK(conn.execute("UPDATE whatsapp_outbound_messages SET status = 'sent', wa_message_id = ?2,\n"
                                      "sent_at = ?3 WHERE id = ?1",
                    { item.row_id, *item.wa_message_id, item.sent_at }));
                ++result.sent;
            } else {
                HV_CHECK(conn.execute("UPDATE whatsapp_outbound_messages SET status = 'failed', error = ?2 WHERE id = ?1",
                    { item.row_id, item.error.value_or("") }));
                ++result.failed;
                keep(item.error.value_or(""));
            }
            break;
        }
    }
    return result;
}

// Passes no deadline to the send. If recording fails, its error is returned in place of the
// counts, although the requests have gone out by then.
Result<BatchSendResult> send_and_record_broadcast(DbAccess const& db, PreparedBroadcast& prepared, Clock const& clock)
{
    send_prepared_broadcast(prepared, std::nullopt, clock);
    BatchSendResult result;
    HV_CHECK(db([&](db::Connection& conn) -> Result<Done> {
        // Assigns to the outer `result`, because the callback itself can only hand back `Done`.
        HV_TRY(result, db::in_transaction(conn, [&] { return record_broadcast_outcomes(conn, prepared); }));
        return Done {};
    }));
    return result;
}

// The desktop faces: broadcasts are a teacher's or an administrator's, in
// the active school. The requests go out with the Database lock released.

static Result<BatchSendResult> finish(AppState& app, Result<PreparedBroadcast> prepared)
{
    // A refusal while preparing is passed on unchanged, before anything is sent.
    if (!prepared.ok())
        return std::move(prepared).take_error();
    return send_and_record_broadcast(lock_for_each_step(app.db), prepared.value(), app.clock);
}

static Result<BatchSendResult> send_broadcast_command(AppState& app, SendWhatsAppBroadcastInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    // The lambda is called at once and exists for its scope: the lock taken inside is released
    // when it returns, before `finish` starts sending. Moving that call inside would hold the
    // database through every request.
    auto prepared = [&]() -> Result<PreparedBroadcast> {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
        // Read under the same lock as the rest, since the share text may need it.
        HV_TRY(auto live_class, live_class_status(app, db.conn(), caller));
        return prepare_text_broadcast(db.conn(), live_class, input, caller.school_id, app.clock);
    }();
    return finish(app, std::move(prepared));
}

static Result<BatchSendResult> send_template_broadcast_command(AppState& app,
    SendWhatsAppTemplateBroadcastInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    // Same locking scope as in `send_broadcast_command`, but no live class status is needed, as no
    // share text is built.
    auto prepared = [&]() -> Result<PreparedBroadcast> {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
        return prepare_template_broadcast(db.conn(), input, caller.school_id, app.clock);
    }();
    return finish(app, std::move(prepared));
}

void register_whatsapp_broadcast_commands(CommandTable& t)
{
    t.add("send_whatsapp_broadcast", send_broadcast_command, arg<SendWhatsAppBroadcastInput>("input"));
    t.add("send_whatsapp_template_broadcast", send_template_broadcast_command,
        arg<SendWhatsAppTemplateBroadcastInput>("input"));
}

} // namespace hv

// Group invites.
#include "features/messaging/invites.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/messaging/groups.h"
#include "features/messaging/native_groups.h"
#include "features/messaging/phone.h"
#include "features/messaging/templates.h"
#include "json/json.h"

#include <set>

namespace hv {

// Invites the members of a contact group to its native group with a template message. The command
// first prepares a batch: prepare_group_invites builds one message and one pending row for each
// chosen member with a usable number. send_and_record_broadcast then sends the batch and records
// the outcome. The message's only body parameter is the native group's id; the template's name and
// language come from the settings.
static json::Value invite_message(std::string const& to, WhatsAppTemplateSettings const& settings,
    std::string const& native_group_id)
{
    auto parameter = json::Value { { "type", "group_id" }, { "group_id", native_group_id } };
    auto component = json::Value { { "type", "body" }, { "parameters", json::Value::array({ parameter }) } };
    return { { "messaging_product", "whatsapp" }, { "to", to }, { "type", "template" },
        { "template",
            { { "name", settings.group_invite_name }, { "language", { { "code", settings.group_invite_language } } },
                { "components", json::Value::array({ component }) } } } };
}

Result<PreparedBroadcast> prepare_group_invites(db::Connection& conn, WhatsAppApiConfig const& config,
    std::string const& group_id, std::string const& native_group_id, InviteSelection const& selection,
    std::string const& school_id, Clock const& clock)
{
    PreparedBroadcast prepared;
    prepared.config = config;
    prepared.endpoint = cloud_api_endpoint();
    prepared.error_cap = 5;
    auto settings = load_template_settings(conn);
    if (!settings.group_invite_configured)
        return Error { "Group invite template is not configured", ErrorKind::refused };
    // Without `only` the set stays unset and everyone is taken; an empty `only` means nobody and
    // gives an empty batch, not an error. Otherwise the set only filters the group's members: an
    // id outside the group is ignored, and one given twice counts once.
    std::optional<std::set<std::string>> chosen;
    if (selection.only) {
        if (selection.only->empty())
            return prepared;
        chosen.emplace(selection.only->begin(), selection.only->end());
    }
    auto country_code = load_country_code(conn);
    HV_TRY(auto members, read_broadcast_members(conn, group_id, school_id));
    auto batch_id = new_uuid();
    std::string const kind = "template_group_invite";
    std::optional<std::string> ref_id = native_group_id;
    OutboundRowFields fields { group_id, kind, ref_id, batch_id };
    auto body = "Group invite template: " + settings.group_invite_name;
    // One transaction, so a failed insert leaves no pending rows for a batch that will never be
    // sent.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        for (auto const& member : members) {
            if (chosen && !chosen->contains(member.user_id))
                continue;
            // Added before the number is known, so a member without a usable number stays in the
            // batch as an item, but with no message and no row. The reference holds only until the
            // next emplace_back.
            auto& item = prepared.items.emplace_back();
            auto number = recipient_number(member, country_code, item);
            if (!number)
                continue;
            item.message = json::write_compact(invite_message(*number, settings, native_group_id));
            auto created_at = format_rfc3339(clock());
            // A sent invite's time is the moment its row was written.
            item.sent_at = created_at;
            HV_CHECK(insert_pending_row(conn, fields, member.user_id, *number, body, created_at, item));
        }
        return Done {};
    }));
    return prepared;
}

// The desktop face: invites are a teacher's or an administrator's, in the
// active school. Refusals in this order: the configuration's, the
// template's, the native group's.

static Result<BatchSendResult> send_invites_command(AppState& app, SendWhatsAppGroupInvitesInput const& input)
{
    // The lambda ends the lock's scope before sending: lock_for_each_step takes the same lock
    // again for its steps.
    auto prepared = [&]() -> Result<PreparedBroadcast> {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
        HV_TRY(auto config, load_whatsapp_api_config(db.conn()));
        // prepare_group_invites tests this too, but only after require_native_group; asking here
        // keeps the promised order of refusals.
        if (!load_template_settings(db.conn()).group_invite_configured)
            return Error { "Group invite template is not configured", ErrorKind::refused };
        HV_TRY(auto native, require_native_group(db.conn(), caller, input.group_id));
        // The empty selection leaves `only` unset, so the whole group is invited.
        return prepare_group_invites(db.conn(), config, input.group_id, native.id, {}, caller.school_id, app.clock);
    }();
    if (!prepared.ok())
        return std::move(prepared).take_error();
    return send_and_record_broadcast(lock_for_each_step(app.db), prepared.value(), app.clock);
}

void register_whatsapp_invite_commands(CommandTable& t)
{
    t.add("send_whatsapp_group_invites", send_invites_command, arg<SendWhatsAppGroupInvitesInput>("input"));
}

} // namespace hv

// Native groups: creation, the invite link and the native-group guard.
#include "features/messaging/native_groups.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "db/database.h"
#include "features/messaging/groups.h"
#include "json/json.h"

namespace hv {

// Creates native groups through the Cloud API, fetches their invite links again, and provides the
// guard that turns a contact group into its native group id. Both commands prepare, request and
// record: preparing copies what the request needs into a struct under the Database lock, the
// request runs on that struct without the lock, and recording takes the lock again to write the
// outcome through upsert_group_link. The reply travels to the recording step as a Result, so a
// failed request is written to the row too. The refresh also reads the row again before writing,
// since it may have changed meanwhile.
void write_json(json::Writer& w, WhatsAppNativeGroupResult const& r)
{
    w.begin_object();
    json::field(w, "group_id", r.group_id);
    json::field(w, "external_group_id", r.external_group_id);
    json::field(w, "invite_link", r.invite_link);
    json::field(w, "native_status", r.native_status);
    json::field(w, "message", r.message);
    w.end_object();
}

Result<NativeGroup> require_native_group(db::Connection& conn, Caller const& caller, std::string const& group_id)
{
    // Loaded with the caller, so a group of another school is refused just like one without a
    // link.
    HV_TRY(auto link, load_group_link(conn, caller, group_id));
    if (!link)
        return Error { "No WhatsApp group link record", ErrorKind::not_found };
    if (!has_native_group_id(*link))
        return Error { "Native group ID not set", ErrorKind::refused };
    // Copied before the link is moved into the result, since the move takes the link's own id
    // along with it.
    auto id = *link->external_group_id;
    return NativeGroup { std::move(*link), std::move(id) };
}

// A member of the reply when it is a JSON text.
static std::optional<std::string> text_member(json::Value const& reply, char const* name)
{
    // A reply that is an array or a plain text has no members and gives none, the same as a
    // missing member.
    if (!reply.is_object())
        return std::nullopt;
    auto it = reply.find(name);
    if (it == reply.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Result<NativeGroupCreation> prepare_native_group_creation(db::Connection& conn, Caller const& caller,
    CreateNativeWhatsAppGroupInput const& input)
{
    NativeGroupCreation creation;
    HV_TRY(creation.config, load_whatsapp_api_config(conn));
    creation.endpoint = cloud_api_endpoint();
    // The join to courses limits the row to the caller's school. The subquery brings the member
    // count along, so name and count come from one statement as columns 0 and 1.
    auto group = conn.query_row("SELECT g.name, (SELECT COUNT(*) FROM whatsapp_group_members m WHERE m.group_id = g.id)\n"
                                "FROM whatsapp_groups g JOIN courses c ON c.id = g.course_id\n"
                                "WHERE g.id = ?1 AND c.school_id = ?2",
        { input.group_id, caller.school_id });
    // A failed query passes on its own error and is kept apart from "Group not found", which means
    // that the query ran and matched nothing.
    if (!group.ok())
        return group.failure();
    if (!group.value())
        return Error { "Group not found", ErrorKind::not_found };
    auto const& row = *group.value();
    // Exactly 8 members pass and 9 are refused. The limit is unsigned, so it is cast to compare it
    // with a signed count.
    if (row.integer(1) > static_cast<std::int64_t>(native_group_member_limit))
        return Error { "WhatsApp native groups support at most 8 participants", ErrorKind::refused };
    // Only an absent mode gets the default; an empty text was given, so it stays "" and is refused
    // below.
    auto mode = input.join_approval_mode.value_or("auto_approve");
    if (mode != "auto_approve" && mode != "approval_required")
        return Error { "Invalid join approval mode", ErrorKind::refused };
    creation.group_id = input.group_id;
    creation.group_name = row.text(0);
    creation.join_approval_mode = mode;
    json::Value body { { "messaging_product", "whatsapp" }, { "subject", creation.group_name },
        { "join_approval_mode", mode } };
    // A description of white space alone is left out of the body altogether, not sent as an empty
    // text.
    if (input.description) {
        auto description = trim(*input.description);
        if (!description.empty())
            body["description"] = std::string(description);
    }
    creation.body = json::write_compact(body);
    return creation;
}

Result<json::Value> post_native_group_creation(NativeGroupCreation const& creation)
{
    // The group does not exist yet, so the URL is built on the sending phone number's id; the
    // other requests are built on the native group's id.
    auto url = cloud_api_url(creation.endpoint, creation.config, creation.config.phone_number_id, "/groups");
    return whatsapp_api_post(creation.endpoint, creation.config, url, creation.body);
}

Result<WhatsAppNativeGroupResult> record_native_group_creation(db::Connection& conn,
    NativeGroupCreation const& creation, Result<json::Value> const& reply, TimePoint now)
{
    // Starts as the failed outcome, without id or link, so the failure branch has only the message
    // to add.
    WhatsAppNativeGroupResult result { creation.group_id, std::nullopt, std::nullopt, "failed", "" };
    // The row gets status "failed", an empty invite link and the error text. No native group id is
    // passed, so one stored earlier stays.
    if (!reply.ok()) {
        // Recorded, and answered as an outcome: the user reads why in the
        // group list as well.
        HV_CHECK(upsert_group_link(conn,
            { creation.group_id, "", creation.group_name, std::nullopt, "failed", reply.error(),
                creation.join_approval_mode },
            now));
        result.message = reply.error();
        return result;
    }
    result.external_group_id = text_member(reply.value(), "id");
    result.invite_link = text_member(reply.value(), "invite_link");
    // The invite link alone decides the status: { "id": "g1" } gives "pending" and stores "" as
    // the link, and the same reply with an "invite_link" text gives "active".
    result.native_status = result.invite_link ? "active" : "pending";
    // The nullopt after the status clears the error of an earlier failed attempt. A native id
    // other than the stored one also drops the cached participants, inside the upsert.
    HV_CHECK(upsert_group_link(conn,
        { creation.group_id, result.invite_link.value_or(""), creation.group_name, result.external_group_id,
            result.native_status, std::nullopt, creation.join_approval_mode },
        now));
    result.message = result.invite_link ? "Native WhatsApp group created."
                                        : "Group created. Invite link will arrive via webhook, or use Refresh link.";
    return result;
}

Result<InviteLinkRefresh> prepare_invite_link_refresh(db::Connection& conn, Caller const& caller,
    std::string const& group_id)
{
    InviteLinkRefresh refresh;
    HV_TRY(refresh.config, load_whatsapp_api_config(conn));
    refresh.endpoint = cloud_api_endpoint();
    HV_TRY(auto link, load_group_link(conn, caller, group_id));
    if (!link)
        return Error { "No WhatsApp group link record", ErrorKind::not_found };
    if (!has_native_group_id(*link))
        return Error { "Native group ID not set. Create a native group first.", ErrorKind::refused };
    refresh.group_id = group_id;
    // has_native_group_id has just shown that the id is set. This copy is also what
    // record_invite_link_refresh compares the row with after the request.
    refresh.native_group_id = *link->external_group_id;
    return refresh;
}

Result<json::Value> get_invite_link(InviteLinkRefresh const& refresh)
{
    auto url = cloud_api_url(refresh.endpoint, refresh.config, refresh.native_group_id, "/invite_link");
    return whatsapp_api_get(refresh.endpoint, refresh.config, url);
}

Result<WhatsAppNativeGroupResult> record_invite_link_refresh(db::Connection& conn, InviteLinkRefresh const& refresh,
    Result<json::Value> const& reply, TimePoint now)
{
    std::optional<std::string> new_link;
    // The link is accepted under "invite_link" or, failing that, "link". A reply with neither ends
    // here, before the row is read or written.
    if (reply.ok()) {
        new_link = text_member(reply.value(), "invite_link");
        if (!new_link)
            new_link = text_member(reply.value(), "link");
        if (!new_link)
            return Error { "No invite link in API response", ErrorKind::not_found };
    }
    // The lock was released for the request: write only to the link that
    // was asked about, never to a row made anew or pointing elsewhere.
    HV_TRY(auto link, load_group_link(conn, refresh.group_id));
    // An unset id never equals the text asked about, so a row without a native id counts as
    // changed too. If the request was for "g1" and the row now holds "g2", nothing is written.
    if (!link || link->external_group_id != refresh.native_group_id) {
        // When the request failed as well, its own error is the one reported, not the conflict.
        if (!reply.ok())
            return reply.failure();
        return Error { "The group link changed during the refresh; try again", ErrorKind::conflict };
    }
    // The old invite link is passed back in because the upsert replaces that column with whatever
    // it is given; "" here would lose the last known link. Name and native id go back unchanged,
    // so the cached participants stay. The request's error is returned only after this write has
    // succeeded.
    if (!reply.ok()) {
        HV_CHECK(upsert_group_link(conn,
            { refresh.group_id, link->invite_link, link->external_name, link->external_group_id, "pending",
                reply.error(), std::nullopt },
            now));
        return reply.failure();
    }
    // new_link is set here: a failed reply and a reply without a link have both returned already.
    // The first nullopt clears the error of an earlier failed refresh, the second keeps the
    // join-approval mode.
    HV_CHECK(upsert_group_link(conn,
        { refresh.group_id, *new_link, link->external_name, link->external_group_id, "active", std::nullopt,
            std::nullopt },
        now));
    return WhatsAppNativeGroupResult { refresh.group_id, refresh.native_group_id, new_link, "active",
        "Invite link refreshed." };
}

// The desktop faces: native groups are a teacher's or an administrator's, in
// the active school; the request goes out with the Database lock released.

static Result<WhatsAppNativeGroupResult> create_command(AppState& app, CreateNativeWhatsAppGroupInput const& input)
{
    // The lambda bounds the lock: `db` is released when it returns, before the request. HV_TRY
    // inside it leaves only the lambda, so the result has to be tested below.
    auto creation = [&]() -> Result<NativeGroupCreation> {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
        return prepare_native_group_creation(db.conn(), caller, input);
    }();
    if (!creation.ok())
        return std::move(creation).take_error();
    // Kept as a Result, not unwrapped with HV_TRY, which would return before a failure could be
    // recorded.
    auto reply = post_native_group_creation(creation.value());
    HV_TRY(auto db, app.db.lock());
    return record_native_group_creation(db.conn(), creation.value(), reply, app.clock());
}

static Result<WhatsAppNativeGroupResult> refresh_command(AppState& app, std::string const& group_id)
{
    // The same lock scope as in create_command: the lock is gone before get_invite_link runs.
    auto refresh = [&]() -> Result<InviteLinkRefresh> {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
        return prepare_invite_link_refresh(db.conn(), caller, group_id);
    }();
    if (!refresh.ok())
        return std::move(refresh).take_error();
    // A failed reply is passed on as well, because recording it is what sets the row to "pending"
    // with the error text.
    auto reply = get_invite_link(refresh.value());
    HV_TRY(auto db, app.db.lock());
    // The clock is read after the request, so linked_at is the time of recording, not of asking.
    return record_invite_link_refresh(db.conn(), refresh.value(), reply, app.clock());
}

void register_whatsapp_native_group_commands(CommandTable& t)
{
    t.add("create_native_whatsapp_group", create_command, arg<CreateNativeWhatsAppGroupInput>("input"));
    t.add("refresh_native_whatsapp_group", refresh_command, arg<std::string>("groupId"));
}

} // namespace hv

// Group links.
#include "features/messaging/links.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/messaging/groups.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Reads, writes and deletes the row that ties a contact group to a group on the messaging
// platform. The commands hold the Database lock throughout, resolve the caller, and go through
// find_contact_group before they touch the row. upsert_group_link and the load_group_link without
// a caller work by group id alone, so their callers must have settled first whether the group may
// be used. Hand-made ties and native groups share the one row and the one upsert, which keeps what
// a write leaves out where the other kind of tie may still need it.
void write_json(json::Writer& w, WhatsAppGroupLink const& l)
{
    w.begin_object();
    json::field(w, "group_id", l.group_id);
    json::field(w, "invite_link", l.invite_link);
    json::field(w, "external_name", l.external_name);
    json::field(w, "linked_at", l.linked_at);
    json::field(w, "external_group_id", l.external_group_id);
    json::field(w, "native_status", l.native_status);
    json::field(w, "creation_error", l.creation_error);
    json::field(w, "group_description", l.group_description);
    w.end_object();
}

bool has_native_group_id(WhatsAppGroupLink const& link)
{
    // The order matters: the first test keeps an unset optional from being dereferenced by the
    // second.
    return link.external_group_id && !link.external_group_id->empty();
}

Result<std::optional<WhatsAppGroupLink>> load_group_link(db::Connection& conn, std::string const& group_id)
{
    // The columns are read by position below and fill WhatsAppGroupLink in the order of its
    // fields, so the SELECT, the indexes and the struct must change together.
    HV_TRY(auto row, conn.query_row("SELECT group_id, invite_link, external_name, linked_at, external_group_id,\n"
                                    "native_status, creation_error, group_description\n"
                                    "FROM whatsapp_group_links WHERE group_id = ?1",
                         { group_id }));
    // No row is a successful answer holding none, which callers must tell apart from a failed
    // query.
    if (!row)
        return std::optional<WhatsAppGroupLink> {};
    auto const& r = *row;
    return std::optional<WhatsAppGroupLink>(WhatsAppGroupLink { r.text(0), r.text(1), r.opt_text(2), r.text(3),
        r.opt_text(4), r.opt_text(5), r.opt_text(6), r.opt_text(7) });
}

// For a group that already has a row the new uuid goes unused and the row keeps its id. The two
// CASE expressions have no ELSE, so they give NULL when their test fails: with "g1" stored, a
// write of no native id or of "g1" keeps the cached participants and their sync time, and a write
// of "g2" clears both. A row that had no native id and now gets one has both cleared as well.
Result<Done> upsert_group_link(db::Connection& conn, GroupLinkUpsert const& link, TimePoint now)
{
    // The assignments on the right read the row as it was before this
    // update, so the roster columns compare against the old native id.
    HV_CHECK(conn.execute(
        "INSERT INTO whatsapp_group_links\n"
        "(id, group_id, invite_link, external_name, linked_at, external_group_id, native_status, creation_error,\n"
        "join_approval_mode)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
        "ON CONFLICT(group_id) DO UPDATE SET\n"
        "  invite_link = excluded.invite_link,\n"
        "  external_name = COALESCE(excluded.external_name, whatsapp_group_links.external_name),\n"
        "  linked_at = excluded.linked_at,\n"
        "  external_group_id = COALESCE(excluded.external_group_id, whatsapp_group_links.external_group_id),\n"
        "  native_status = excluded.native_status,\n"
        "  creation_error = excluded.creation_error,\n"
        "  join_approval_mode = COALESCE(excluded.join_approval_mode, whatsapp_group_links.join_approval_mode),\n"
        "  cached_participants_json = CASE WHEN excluded.external_group_id IS NULL\n"
        "      OR excluded.external_group_id IS whatsapp_group_links.external_group_id\n"
        "    THEN whatsapp_group_links.cached_participants_json END,\n"
        "  roster_synced_at = CASE WHEN excluded.external_group_id IS NULL\n"
        "      OR excluded.external_group_id IS whatsapp_group_links.external_group_id\n"
        "    THEN whatsapp_group_links.roster_synced_at END",
        { new_uuid(), link.group_id, link.invite_link, db::value_of(link.external_name), format_rfc3339(now),
            db::value_of(link.external_group_id), link.native_status, db::value_of(link.creation_error),
            db::value_of(link.join_approval_mode) }));
    return Done {};
}

Result<std::optional<WhatsAppGroupLink>> load_group_link(db::Connection& conn, Caller const& caller,
    std::string const& group_id)
{
    // The row query filters by group id only, so this lookup is what confines the answer to groups
    // the caller can find.
    HV_TRY(auto group, find_contact_group(conn, caller, group_id));
    if (!group)
        return std::optional<WhatsAppGroupLink> {};
    return load_group_link(conn, group_id);
}

bool is_invite_link(std::string_view link)
{
    constexpr std::string_view scheme = "https://";
    if (!ascii_istarts_with(link, scheme) || link.size() == scheme.size())
        return false;
    auto host_start = link[scheme.size()];
    if (host_start == '/' || host_start == '?' || host_start == '#')
        return false;
    // The whole link is scanned. The cast keeps bytes from 0x80 up from becoming negative where
    // char is signed.
    return std::none_of(link.begin(), link.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == ' ' || is_control_byte(b);
    });
}

Result<WhatsAppGroupLink> link_whatsapp_group(db::Connection& conn, Caller const& caller,
    LinkWhatsAppGroupInput const& input, TimePoint now)
{
    // The link is drawn as one on the groups page and goes out in messages.
    auto invite_link = std::string(trim(input.invite_link));
    if (!is_invite_link(invite_link))
        return Error { "Invite link must be an https:// address", ErrorKind::refused };
    // The foreign key alone would accept a group of another school, since that group exists; this
    // lookup refuses it with the same text as an unknown one.
    HV_TRY(auto group, find_contact_group(conn, caller, input.group_id));
    if (!group)
        return Error { missing_reference, ErrorKind::refused };
    // The three nullopt are the native group id, the creation error and the join-approval mode.
    // The upsert keeps the stored id and mode but clears the error, so an "active" native group
    // becomes "manual" and require_native_group still finds its id.
    HV_CHECK(upsert_group_link(conn,
        { input.group_id, invite_link, input.external_name, std::nullopt, "manual", std::nullopt, std::nullopt },
        now));
    // Read back because the row can hold more than the input gave: a name kept from before, a
    // native group id, a description.
    HV_TRY(auto link, load_group_link(conn, input.group_id));
    if (!link)
        return Error { "Failed to read group link", ErrorKind::refused };
    return std::move(*link);
}

Result<Done> unlink_whatsapp_group(db::Connection& conn, Caller const& caller, std::string const& group_id)
{
    HV_TRY(auto group, find_contact_group(conn, caller, group_id));
    // Ends here with success for a group the caller cannot find, so the DELETE, which filters by
    // group id only, is not reached.
    if (!group)
        return Done {};
    HV_CHECK(conn.execute("DELETE FROM whatsapp_group_links WHERE group_id = ?1", { group_id }));
    return Done {};
}

// The desktop faces: links are a teacher's or an administrator's, in the
// active school.

static Result<WhatsAppGroupLink> link_command(AppState& app, LinkWhatsAppGroupInput const& input)
{
    // `db` holds the lock until the function returns, so the write and the reading back in
    // link_whatsapp_group happen under one lock.
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return link_whatsapp_group(db.conn(), caller, input, app.clock());
}

static Result<Done> unlink_command(AppState& app, std::string const& group_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return unlink_whatsapp_group(db.conn(), caller, group_id);
}

static Result<std::optional<WhatsAppGroupLink>> get_command(AppState& app, std::string const& group_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    // The overload that takes the caller; the one without would skip the school check.
    return load_group_link(db.conn(), caller, group_id);
}

void register_whatsapp_link_commands(CommandTable& t)
{
    t.add("link_whatsapp_group", link_command, arg<LinkWhatsAppGroupInput>("input"));
    t.add("unlink_whatsapp_group", unlink_command, arg<std::string>("groupId"));
    t.add("get_whatsapp_group_link", get_command, arg<std::string>("groupId"));
}

} // namespace hv

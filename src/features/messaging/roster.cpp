// The native roster: comparison, cache and synchronisation.
#include "features/messaging/roster.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "db/database.h"
#include "features/messaging/broadcasts.h"
#include "features/messaging/cloud_api.h"
#include "features/messaging/groups.h"
#include "features/messaging/invites.h"
#include "features/messaging/links.h"
#include "features/messaging/native_groups.h"
#include "features/messaging/phone.h"
#include "json/json.h"
#include "records/record_reader.h"

#include <algorithm>

namespace hv {

// Compares the members of a group with the participants of its native WhatsApp group and, on
// request, brings the two closer by sending invites and removing strangers. The participant list
// comes from the text cached on the group's link when there is one, else from the Cloud API, whose
// answer is then cached. Database work runs inside `DbAccess` callbacks and the requests run
// between them. A sync compares, prepares the invites, sends, removes, refreshes the cache and
// compares again. Cases in which no list can be had come back as a diff with a message, not as a
// failure.
RecordFields const& record_fields(std::type_identity<WhatsAppNativeParticipant>)
{
    static RecordFields const spec { "WhatsAppNativeParticipant", {
        field<&WhatsAppNativeParticipant::wa_id>("wa_id"),
    } };
    return spec;
}

// Writes the same shape that the descriptor above reads. The cached roster relies on this, as it
// is stored through this function and loaded through that descriptor.
void write_json(json::Writer& w, WhatsAppNativeParticipant const& p)
{
    w.begin_object();
    json::field(w, "wa_id", p.wa_id);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppRosterMember const& m)
{
    w.begin_object();
    json::field(w, "user_id", m.user_id);
    json::field(w, "name", m.name);
    json::field(w, "phone", m.phone);
    json::field(w, "normalized_phone", m.normalized_phone);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppRosterDiff const& d)
{
    w.begin_object();
    json::field(w, "group_id", d.group_id);
    json::field(w, "native_available", d.native_available);
    json::field(w, "halvorn_members", d.halvorn_members);
    json::field(w, "whatsapp_participants", d.whatsapp_participants);
    json::field(w, "matched_count", d.matched_count);
    json::field(w, "only_in_halvorn", d.only_in_halvorn);
    json::field(w, "only_in_whatsapp", d.only_in_whatsapp);
    json::field(w, "message", d.message);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppRosterSyncResult const& r)
{
    w.begin_object();
    json::field(w, "diff", r.diff);
    json::field(w, "invites", r.invites);
    json::field(w, "removed", r.removed);
    json::field(w, "remove_errors", r.remove_errors);
    json::field(w, "message", r.message);
    w.end_object();
}

// Has three outcomes. A failed query or a text that does not parse is a failure; no link row, a
// null or a blank text is an empty optional; anything else is a list. A stored "[]" is therefore a
// cached roster with nobody in it, not a missing one.
Result<std::optional<std::vector<WhatsAppNativeParticipant>>> load_cached_roster(db::Connection& conn,
    std::string const& group_id)
{
    using List = std::vector<WhatsAppNativeParticipant>;
    auto row = conn.query_row("SELECT cached_participants_json FROM whatsapp_group_links WHERE group_id = ?1",
        { group_id });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return std::optional<List> {};
    auto text = row.value()->opt_text(0);
    if (!text || trim(*text).empty())
        return std::optional<List> {};
    HV_TRY(auto parsed, json::parse(*text));
    HV_TRY(auto list, read_value<List>(parsed));
    return std::optional<List>(std::move(list));
}

// Finds the row by the native group's id, whereas loading goes by our own group id. When no link
// carries that native id the update changes nothing and still reports success, so a caller that
// needs to know has to read the roster back.
Result<Done> store_cached_roster(db::Connection& conn, std::string const& native_group_id,
    std::vector<WhatsAppNativeParticipant> const& participants, TimePoint now)
{
    HV_CHECK(conn.execute("UPDATE whatsapp_group_links SET cached_participants_json = ?2, roster_synced_at = ?3\n"
                          "WHERE external_group_id = ?1",
        { native_group_id, json::to_text(participants), format_rfc3339(now) }));
    return Done {};
}

// Accepts the list directly under "participants" or one level deeper under "data". A reply without
// a usable list gives an empty result, not a failure; only a failed request is passed on.
Result<std::vector<WhatsAppNativeParticipant>> fetch_native_participants(CloudApiEndpoint const& endpoint,
    WhatsAppApiConfig const& config, std::string const& native_group_id)
{
    HV_TRY(auto reply, whatsapp_api_get(endpoint, config,
                           cloud_api_url(endpoint, config, native_group_id, "?fields=participants")));
    std::vector<WhatsAppNativeParticipant> participants;
    if (!reply.is_object())
        return participants;
    auto list = reply.find("participants");
    if (list == reply.end())
        return participants;
    if (list->is_object()) {
        auto data = list->find("data");
        if (data == list->end())
            return participants;
        // From here on both shapes are handled alike, with `list` pointing at the inner value.
        list = data;
    }
    if (!list->is_array())
        return participants;
    for (auto const& item : *list) {
        // An entry that is no object or has no text "wa_id" is skipped, and the rest of the list
        // still counts.
        if (!item.is_object())
            continue;
        auto wa_id = item.find("wa_id");
        if (wa_id != item.end() && wa_id->is_string())
            participants.push_back({ wa_id->get<std::string>() });
    }
    return participants;
}

Result<Done> remove_native_participants(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string const& native_group_id, std::vector<std::string> const& wa_ids)
{
    // With nobody to remove no request is sent.
    if (wa_ids.empty())
        return Done {};
    // Each id gets an object of its own: "a" and "b" become [{"user":"a"},{"user":"b"}].
    auto users = json::Value::array();
    for (auto const& id : wa_ids)
        users.push_back({ { "user", id } });
    json::Value body { { "messaging_product", "whatsapp" }, { "participants", users } };
    HV_CHECK(whatsapp_api_delete(endpoint, config, cloud_api_url(endpoint, config, native_group_id, "/participants"),
        json::write_compact(body)));
    return Done {};
}

// Reads the configuration in one database step, asks for the participants outside of it and stores
// them in a second step. If any step fails the function returns before the update, so the earlier
// cached list remains.
Result<Done> refresh_cached_roster(DbAccess const& db, std::string const& native_group_id, Clock const& clock)
{
    WhatsAppApiConfig config;
    HV_CHECK(db([&](db::Connection& conn) -> Result<Done> {
        HV_TRY(config, load_whatsapp_api_config(conn));
        return Done {};
    }));
    HV_TRY(auto participants, fetch_native_participants(cloud_api_endpoint(), config, native_group_id));
    return db([&](db::Connection& conn) { return store_cached_roster(conn, native_group_id, participants, clock()); });
}

namespace {

// What a comparison reads under the lock before any request.
struct RosterInputs {
    std::vector<WhatsAppRosterMember> members;
    // When set, the members below are left at their defaults and must not be used for a request.
    std::optional<std::string> unavailable; // why there is no participant list to compare
    WhatsAppApiConfig config;
    std::string native_group_id;
    // Empty means that the list has to be fetched.
    std::optional<std::vector<WhatsAppNativeParticipant>> cached;
};

// The members are read first, so that they can be shown even when there is no native group or no
// configuration. A failure while reading the members or the link ends the comparison, while a
// missing link or configuration only sets `unavailable`.
Result<RosterInputs> read_roster_inputs(db::Connection& conn, Caller const& caller, std::string const& group_id)
{
    RosterInputs in;
    auto country_code = load_country_code(conn);
    HV_TRY(auto members, read_broadcast_members(conn, group_id, caller.school_id));
    for (auto& m : members) {
        // Stays empty for a member without a phone and for a number of fewer than 7 digits.
        std::optional<std::string> normalized;
        if (m.phone)
            normalized = normalize_phone(*m.phone, country_code);
        // The phone is moved only now, after the normalised form has been taken from it.
        in.members.push_back({ std::move(m.user_id), std::move(m.name), std::move(m.phone), std::move(normalized) });
    }
    HV_TRY(auto link, load_group_link(conn, caller, group_id));
    if (!link || !has_native_group_id(*link)) {
        in.unavailable = "No native WhatsApp group linked. Link or create a native group first.";
        return in;
    }
    auto config = load_whatsapp_api_config(conn);
    if (!config.ok()) {
        // The reason is kept as text for the diff's message, so the page can still list the
        // members.
        in.unavailable = config.error();
        return in;
    }
    in.config = std::move(config).value();
    in.native_group_id = *link->external_group_id;
    // A stored text that cannot be read is replaced by a fresh list.
    auto cached = load_cached_roster(conn, group_id);
    // A failed load leaves `cached` empty, which makes the caller fetch the list.
    if (cached.ok())
        in.cached = std::move(cached).value();
    return in;
}

WhatsAppRosterDiff unavailable_diff(std::string const& group_id, std::vector<WhatsAppRosterMember> members,
    std::string message)
{
    WhatsAppRosterDiff diff;
    diff.group_id = group_id;
    // With no list to compare, every member counts as missing from WhatsApp. This copy has to come
    // before the move in the next statement, which empties `members`.
    diff.only_in_halvorn = members;
    diff.halvorn_members = std::move(members);
    diff.message = std::move(message);
    return diff;
}

// The number a member is compared by: the normalised one, else as stored.
std::optional<std::string> const& comparison_number(WhatsAppRosterMember const& m)
{
    // Returns a reference into the member, valid only as long as that member is.
    return m.normalized_phone ? m.normalized_phone : m.phone;
}

// Compares in both directions by the last ten digits. Matching is not one to one: two members who
// share a number both match the same participant, so `matched_count` counts members and can exceed
// the number of participants. A member without a number is always listed as missing from WhatsApp.
WhatsAppRosterDiff compared_diff(std::string const& group_id, std::vector<WhatsAppRosterMember> members,
    std::vector<WhatsAppNativeParticipant> participants, bool from_cache)
{
    WhatsAppRosterDiff diff;
    diff.group_id = group_id;
    diff.native_available = true;
    for (auto const& member : members) {
        auto const& number = comparison_number(member);
        bool matched = number && std::any_of(participants.begin(), participants.end(),
            [&](auto const& p) { return phones_match(*number, p.wa_id); });
        if (matched)
            ++diff.matched_count;
        else
            diff.only_in_halvorn.push_back(member);
    }
    for (auto const& participant : participants) {
        bool matched = std::any_of(members.begin(), members.end(), [&](auto const& m) {
            auto const& number = comparison_number(m);
            return number && phones_match(*number, participant.wa_id);
        });
        if (!matched)
            diff.only_in_whatsapp.push_back(participant);
    }
    // Two empty lists also count as a match.
    if (diff.only_in_halvorn.empty() && diff.only_in_whatsapp.empty()) {
        diff.message = "Roster matches native WhatsApp group.";
    } else {
        diff.message = std::to_string(diff.matched_count) + " matched, " + std::to_string(diff.only_in_halvorn.size())
            + " only in Halvorn, " + std::to_string(diff.only_in_whatsapp.size()) + " only in WhatsApp.";
    }
    if (from_cache)
        diff.message += " (cached roster)";
    // Both lists are moved only after the loops, which read them in turn.
    diff.halvorn_members = std::move(members);
    diff.whatsapp_participants = std::move(participants);
    return diff;
}

} // namespace

Result<WhatsAppRosterDiff> compute_roster_diff(DbAccess const& db, Caller const& caller, std::string const& group_id,
    Clock const& clock)
{
    RosterInputs in;
    HV_CHECK(db([&](db::Connection& conn) -> Result<Done> {
        HV_TRY(in, read_roster_inputs(conn, caller, group_id));
        return Done {};
    }));
    // Checked before the cache, because only without a reason are the other inputs filled in.
    if (in.unavailable)
        return unavailable_diff(group_id, std::move(in.members), std::move(*in.unavailable));
    // A cached list is used whatever its age, and no request is made. Only `refresh_cached_roster`
    // replaces it while it can be read.
    if (in.cached)
        return compared_diff(group_id, std::move(in.members), std::move(*in.cached), true);

    // Runs outside the database callbacks, so the lock is not held while waiting for the network.
    // A failed request becomes a diff that lists all members as missing, with the error as its
    // message.
    auto fetched = fetch_native_participants(cloud_api_endpoint(), in.config, in.native_group_id);
    if (!fetched.ok())
        return unavailable_diff(group_id, std::move(in.members), fetched.error());
    auto participants = std::move(fetched).value();
    bool cached_now = false;
    HV_CHECK(db([&](db::Connection& conn) -> Result<Done> {
        // A list that could not be stored is compared all the same; the
        // message then does not claim a cached roster.
        auto stored = store_cached_roster(conn, in.native_group_id, participants, clock());
        (void)stored;
        // Reads the roster back by our own group id, as the update alone does not tell whether a
        // row was changed. The result only decides the "(cached roster)" suffix; the comparison
        // uses the fetched participants.
        HV_TRY(auto cached, load_cached_roster(conn, group_id));
        cached_now = cached.has_value();
        return Done {};
    }));
    return compared_diff(group_id, std::move(in.members), std::move(participants), cached_now);
}

// Invites go out before anyone is removed, and both work from the first comparison, not from a
// fresh list. The diff in the result is that of the second comparison.
Result<WhatsAppRosterSyncResult> sync_native_group_roster(DbAccess const& db, Caller const& caller,
    SyncNativeWhatsAppGroupRosterInput const& input, Clock const& clock)
{
    WhatsAppRosterSyncResult result;
    HV_TRY(auto first, compute_roster_diff(db, caller, input.group_id, clock));
    // Without a participant list everyone would seem missing, so the sync stops here before
    // sending or removing anything. The message is copied before `first` is moved.
    if (!first.native_available) {
        result.message = first.message;
        result.diff = std::move(first);
        return result;
    }

    std::string native_group_id;
    WhatsAppApiConfig config;
    std::optional<PreparedBroadcast> invites;
    // Gathers all that the requests need in a single database step. If the native group or the
    // configuration cannot be read, the sync fails before any invite or removal.
    HV_CHECK(db([&](db::Connection& conn) -> Result<Done> {
        HV_TRY(auto native, require_native_group(conn, caller, input.group_id));
        native_group_id = native.id;
        HV_TRY(config, load_whatsapp_api_config(conn));
        // Leaves `invites` empty, which skips the sending below.
        if (!input.send_invites)
            return Done {};
        std::vector<std::string> missing;
        // Covers members without a usable number too, as the comparison lists them here as well.
        for (auto const& m : first.only_in_halvorn)
            missing.push_back(m.user_id);
        HV_TRY(invites, prepare_group_invites(conn, config, input.group_id, native_group_id, { std::move(missing) },
                            caller.school_id, clock));
        return Done {};
    }));
    // A failure here ends the sync, so nobody is removed and the cache is not refreshed.
    if (invites) {
        HV_TRY(result.invites, send_and_record_broadcast(db, *invites, clock));
    }

    if (input.remove_orphans && !first.only_in_whatsapp.empty()) {
        std::vector<std::string> strangers;
        for (auto const& p : first.only_in_whatsapp)
            strangers.push_back(p.wa_id);
        auto removed = remove_native_participants(cloud_api_endpoint(), config, native_group_id, strangers);
        // All strangers go in one request, so success counts every one of them and failure counts
        // none and adds a single error text. Unlike a failed sending, it does not end the sync.
        if (removed.ok())
            result.removed = strangers.size();
        else
            result.remove_errors.push_back(removed.error());
    }

    // The second comparison reads whatever the cache holds; a failed refresh
    // leaves the list of before.
    auto refreshed = refresh_cached_roster(db, native_group_id, clock);
    (void)refreshed;
    // After a successful refresh this compares against the new list. An invited member stays
    // listed as missing until the participant list contains their number.
    HV_TRY(result.diff, compute_roster_diff(db, caller, input.group_id, clock));
    // With 2 invites sent and 1 participant removed the text starts "Invites sent: 2. Removed from
    // WhatsApp: 1. " and goes on with the second comparison's own message.
    result.message = "Invites sent: " + std::to_string(result.invites.sent) + ". Removed from WhatsApp: "
        + std::to_string(result.removed) + ". " + result.diff.message;
    return result;
}

// The desktop faces: the roster is a teacher's or an administrator's, in the
// active school; every request goes out with the Database lock released.

static Result<Caller> locked_staff_caller(AppState& app)
{
    // The lock lasts until this function returns, so it is free again before the steps of the
    // comparison take it one by one.
    HV_TRY(auto db, app.db.lock());
    return messaging_staff_caller(app, db.conn());
}

static Result<WhatsAppRosterDiff> diff_command(AppState& app, std::string const& group_id)
{
    HV_TRY(auto caller, locked_staff_caller(app));
    // The caller is established once, before the first step, and the same one is used for all
    // steps.
    return compute_roster_diff(lock_for_each_step(app.db), caller, group_id, app.clock);
}

static Result<WhatsAppRosterSyncResult> sync_command(AppState& app, SyncNativeWhatsAppGroupRosterInput const& input)
{
    HV_TRY(auto caller, locked_staff_caller(app));
    return sync_native_group_roster(lock_for_each_step(app.db), caller, input, app.clock);
}

// The sync command takes a single argument, "input", read as a record through its descriptor,
// while the comparison takes only the group id.
void register_whatsapp_roster_commands(CommandTable& t)
{
    t.add("get_whatsapp_group_roster_diff", diff_command, arg<std::string>("groupId"));
    t.add("sync_native_whatsapp_group_roster", sync_command, arg<SyncNativeWhatsAppGroupRosterInput>("input"));
}

} // namespace hv

// The webhook's processing, its group handlers and its two checks.
#include "features/webhook/webhook.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "features/webhook/messages.h"
#include "features/webhook/payload.h"
#include "records/record_reader.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace hv {

// The service redelivers a body it has no 200 for during some days; a body
// remembered for longer than that is forgotten.
static constexpr auto delivery_memory = std::chrono::days(14);

// The keys contain a dot because that is how they appear in the query string; they are not paths
// into nested records. Unlike the body's records, this one does not ask for unlisted keys to be
// stepped over.
RecordFields const& record_fields(std::type_identity<WebhookVerifyQuery>)
{
    static RecordFields const spec { "WebhookVerifyQuery", {
        field<&WebhookVerifyQuery::mode>("hub.mode"),
        field<&WebhookVerifyQuery::verify_token>("hub.verify_token"),
        field<&WebhookVerifyQuery::challenge>("hub.challenge"),
    } };
    return spec;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. It
// takes the same time wherever the first difference lies, which `==` on the texts does not
// promise.
static bool same_bytes(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool webhook_verify_token_matches(db::ReadConnection& conn, std::string_view presented)
{
    auto stored = read_stored_setting(conn, webhook_verify_token_key);
    // An empty stored token counts as none; otherwise an empty presented token would equal it and
    // match.
    return stored && !stored->empty() && same_bytes(*stored, presented);
}

bool signature_matches(std::string_view secret, std::string_view body, std::string_view header)
{
    static constexpr std::string_view prefix = "sha256=";
    // The exact length, 7 characters of prefix and 64 hex digits, 71 in all, is settled here, so
    // the loop below can index `hex` up to 63 without further checks.
    if (header.size() != prefix.size() + 2 * SHA256_DIGEST_LENGTH || header.substr(0, prefix.size()) != prefix)
        return false;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> given {};
    auto hex = header.substr(prefix.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        int high = hex_digit_value(hex[2 * i]);
        int low = hex_digit_value(hex[2 * i + 1]);
        // A negative value marks a character that is no hex digit; it must be caught before the
        // two halves are combined.
        if (high < 0 || low < 0)
            return false;
        // The first digit of a pair is the high half: "a5" gives 10 * 16 + 5 = 165.
        given[i] = static_cast<unsigned char>(high * 16 + low);
    }
    // The buffer has room for the largest digest OpenSSL makes, and HMAC reports the length it
    // wrote. A null result or a length other than 32 counts as no match.
    std::array<unsigned char, EVP_MAX_MD_SIZE> computed {};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<unsigned char const*>(body.data()), body.size(), computed.data(), &length)
        || length != given.size())
        return false;
    return CRYPTO_memcmp(computed.data(), given.data(), given.size()) == 0;
}

// A failed query is returned as an error and not as "no secret", because
// webhook_signature_accepted takes an absent secret to mean that there is nothing to check. A
// secret of blanks only counts as absent; any other is returned untrimmed, exactly as stored.
Result<std::optional<std::string>> read_webhook_app_secret(db::ReadConnection& conn)
{
    HV_TRY(auto value, query_stored_setting(conn, webhook_app_secret_key));
    if (!value || trim(*value).empty())
        return std::optional<std::string> {};
    return value;
}

bool webhook_signature_accepted(
    std::optional<std::string> const& secret, std::string_view body, std::optional<std::string_view> header)
{
    if (!secret)
        return true;
    // Once a secret is set, a missing header fails just as a wrong one does.
    return header && signature_matches(*secret, body, *header);
}

// None when no link has this external id. The handlers carry on in that case and store their
// events without a group, so reports on unknown groups are still kept.
Result<std::optional<std::string>> group_id_by_external_id(db::Connection& conn, std::string const& external_group_id)
{
    HV_TRY(auto row, conn.query_row("SELECT group_id FROM whatsapp_group_links WHERE external_group_id = ?1 LIMIT 1",
        { external_group_id }));
    if (!row)
        return std::optional<std::string> {};
    return row->opt_text(0);
}

static Result<Done> insert_group_settings_event(db::Connection& conn, std::optional<std::string> const& group_id,
    std::string const& external_group_id, std::string const& event_type, std::string const& setting_kind,
    std::optional<std::string> const& setting_value, std::optional<bool> update_successful,
    std::optional<std::string> const& error_summary, TimePoint now)
{
    // Three outcomes must stay apart in the row: 1 for applied, 0 for not applied and null when
    // the report did not say.
    std::optional<std::int64_t> successful;
    if (update_successful)
        successful = *update_successful ? 1 : 0;
    HV_CHECK(conn.execute("INSERT INTO whatsapp_group_settings_events\n"
                          "(id, group_id, external_group_id, event_type, setting_kind, setting_value,\n"
                          " update_successful, error_summary, received_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        { new_uuid(), db::value_of(group_id), external_group_id, event_type, setting_kind, db::value_of(setting_value),
            db::value_of(successful), db::value_of(error_summary), format_rfc3339(now) }));
    return Done {};
}

// One row for one member. `group_id`, `reason` and `join_request_id` may be null; the external id
// is always stored, so a row can be traced to its native group even without a link.
static Result<Done> insert_participant_event(db::Connection& conn, std::optional<std::string> const& group_id,
    std::string const& external_group_id, std::string const& event_type, std::string const& direction,
    std::string const& wa_id, std::optional<std::string> const& reason,
    std::optional<std::string> const& join_request_id, TimePoint now)
{
    HV_CHECK(conn.execute("INSERT INTO whatsapp_group_participant_events\n"
                          "(id, group_id, external_group_id, event_type, direction, wa_id, reason, join_request_id,\n"
                          " received_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        { new_uuid(), db::value_of(group_id), external_group_id, event_type, direction, wa_id, db::value_of(reason),
            db::value_of(join_request_id), format_rfc3339(now) }));
    return Done {};
}

// The first error's message, else its title; none for no errors.
static std::optional<std::string> setting_error_summary(std::vector<WebhookSettingError> const& errors)
{
    if (errors.empty())
        return std::nullopt;
    if (errors.front().message)
        return errors.front().message;
    return errors.front().title;
}

static bool present(std::optional<std::string> const& text) { return text && !text->empty(); }

// A link that arrives proves the native group exists, so the row also becomes active and loses its
// creation error. An external id that no row has changes nothing and is still a success.
static Result<Done> set_invite_link(db::Connection& conn, std::string const& external_id, std::string const& link,
    std::string const& now_text)
{
    HV_CHECK(conn.execute("UPDATE whatsapp_group_links SET invite_link = ?1, native_status = 'active',\n"
                          "creation_error = NULL, linked_at = ?2 WHERE external_group_id = ?3",
        { link, now_text, external_id }));
    return Done {};
}

// The link comes in one of two shapes: in the entries of `groups`, or directly on the value. The
// second is read only when `groups` is empty. Entries lacking an id or a link are passed over, so
// an event without a link leaves the row as it was.
Result<Done> handle_group_lifecycle_update(db::Connection& conn, WebhookValue const& value, TimePoint now)
{
    auto now_text = format_rfc3339(now);
    if (value.groups.empty()) {
        if (present(value.group_id) && present(value.invite_link))
            HV_CHECK(set_invite_link(conn, *value.group_id, *value.invite_link, now_text));
        return Done {};
    }
    for (auto const& entry : value.groups) {
        if (present(entry.group_id) && present(entry.invite_link))
            HV_CHECK(set_invite_link(conn, *entry.group_id, *entry.invite_link, now_text));
    }
    return Done {};
}

// The direction of the event of the entry's own member.
static char const* own_direction(std::string const& event_type)
{
    // This test must come before the one for "request": a type such as "join_request_revoked"
    // contains both words and has to give "removed".
    if (event_type.find("revoked") != std::string::npos)
        return "removed";
    if (event_type.find("request") != std::string::npos)
        return "request";
    return "updated";
}

static std::optional<std::string> participant_number(WebhookParticipantRef const& ref)
{
    return ref.wa_id ? ref.wa_id : ref.input;
}

// Each entry with a group id is stored as events first: the added members, the removed ones, then
// the entry's own member. The ids of linked groups are collected in `roster_refreshes` for the
// caller; no roster is changed here.
Result<Done> handle_group_participants_update(db::Connection& conn, WebhookValue const& value, TimePoint now,
    std::vector<std::string>& roster_refreshes)
{
    for (auto const& entry : value.groups) {
        if (!present(entry.group_id))
            continue;
        auto const& external_id = *entry.group_id;
        HV_TRY(auto group_id, group_id_by_external_id(conn, external_id));
        auto event_type = entry.type.value_or("group_participants_update");
        // The join request id is left null for listed members, as it belongs to the entry's own
        // member. A reference with neither number is skipped, and the first failed insert ends the
        // list.
        auto add_events = [&](std::vector<WebhookParticipantRef> const& refs, char const* direction) -> Result<Done> {
            for (auto const& ref : refs) {
                if (auto number = participant_number(ref))
                    HV_CHECK(insert_participant_event(conn, group_id, external_id, event_type, direction, *number,
                        entry.reason, std::nullopt, now));
            }
            return Done {};
        };
        HV_CHECK(add_events(entry.added_participants, "added"));
        HV_CHECK(add_events(entry.removed_participants, "removed"));
        if (present(entry.wa_id))
            HV_CHECK(insert_participant_event(conn, group_id, external_id, event_type, own_direction(event_type),
                *entry.wa_id, entry.reason, entry.join_request_id, now));
        // Asked separately because `group_id` is optional in a link row too: none from
        // group_id_by_external_id does not prove that the row is missing.
        HV_TRY(auto linked, conn.query_row("SELECT 1 FROM whatsapp_group_links WHERE external_group_id = ?1 LIMIT 1",
            { external_id }));
        // The list is shared by all changes of the body, so the search keeps an id from being
        // added twice when several entries name the same group.
        if (linked && std::find(roster_refreshes.begin(), roster_refreshes.end(), external_id) == roster_refreshes.end())
            roster_refreshes.push_back(external_id);
    }
    return Done {};
}

static bool applied_with_text(std::optional<WebhookGroupSettingText> const& setting)
{
    // Comparing the optional with `true` is false both for a reported failure and for an absent
    // flag; only an explicit success may overwrite the stored name or description.
    return setting && setting->update_successful == true && present(setting->text);
}

// Events and current state are kept apart: each setting in an entry gives an event row, even when
// the service reports a failure, while the link row changes only for a subject or description that
// was applied. A picture gives an event only.
Result<Done> handle_group_settings_update(db::Connection& conn, WebhookValue const& value, TimePoint now)
{
    for (auto const& entry : value.groups) {
        if (!present(entry.group_id))
            continue;
        auto const& external_id = *entry.group_id;
        HV_TRY(auto group_id, group_id_by_external_id(conn, external_id));
        auto event_type = entry.type.value_or("group_settings_update");
        // Subject, description and picture are independent, so one entry can store up to three
        // events, all with the same event type.
        if (auto const& s = entry.group_subject)
            HV_CHECK(insert_group_settings_event(conn, group_id, external_id, event_type, "subject", s->text,
                s->update_successful, setting_error_summary(s->errors), now));
        if (auto const& s = entry.group_description)
            HV_CHECK(insert_group_settings_event(conn, group_id, external_id, event_type, "description", s->text,
                s->update_successful, setting_error_summary(s->errors), now));
        if (auto const& p = entry.profile_picture)
            HV_CHECK(insert_group_settings_event(conn, group_id, external_id, event_type, "profile_picture", p->sha256,
                p->update_successful, setting_error_summary(p->errors), now));
        auto now_text = format_rfc3339(now);
        if (applied_with_text(entry.group_subject))
            HV_CHECK(conn.execute("UPDATE whatsapp_group_links SET external_name = ?1, settings_updated_at = ?2\n"
                                  "WHERE external_group_id = ?3",
                { *entry.group_subject->text, now_text, external_id }));
        if (applied_with_text(entry.group_description))
            HV_CHECK(conn.execute("UPDATE whatsapp_group_links SET group_description = ?1, settings_updated_at = ?2\n"
                                  "WHERE external_group_id = ?3",
                { *entry.group_description->text, now_text, external_id }));
    }
    return Done {};
}

// Every entry with a group id is logged, but only two types change the link row: "group_suspend"
// makes it "suspended" and "group_suspend_cleared" makes it "active".
Result<Done> handle_group_status_update(db::Connection& conn, WebhookValue const& value, TimePoint now)
{
    for (auto const& entry : value.groups) {
        if (!present(entry.group_id))
            continue;
        auto const& external_id = *entry.group_id;
        HV_TRY(auto group_id, group_id_by_external_id(conn, external_id));
        auto event_type = entry.type.value_or("group_status_update");
        // A status report has no value of its own, so the event type doubles as the setting's
        // value; success and error stay null.
        HV_CHECK(insert_group_settings_event(conn, group_id, external_id, event_type, "status", event_type,
            std::nullopt, std::nullopt, now));
        char const* status = event_type == "group_suspend" ? "suspended"
            : event_type == "group_suspend_cleared"         ? "active"
                                                            : nullptr;
        // A null status means a type that is logged only. That includes an entry without a type,
        // which got the default name above.
        if (status)
            HV_CHECK(conn.execute("UPDATE whatsapp_group_links SET native_status = ?1 WHERE external_group_id = ?2",
                { std::string(status), external_id }));
    }
    return Done {};
}

// Two lower-case digits for each of the 32 bytes, high half first, so the byte 165 becomes "a5"
// and the result has 64 characters. The form must stay the same, since stored digests are compared
// with new ones as text.
static std::string body_digest(std::string_view body)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<unsigned char const*>(body.data()), body.size(), digest.data());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (auto byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

// Remembers the body; false when it was applied before.
static Result<bool> first_delivery(db::Connection& conn, std::string_view body, TimePoint now)
{
    // Old rows go before the insert, so a digest past the 14 days cannot block it: at day 20, rows
    // from before day 6 are removed. The limit is written with format_rfc3339 like received_at,
    // because the comparison needs both in one form.
    HV_CHECK(conn.execute("DELETE FROM whatsapp_webhook_deliveries WHERE received_at < ?1",
        { format_rfc3339(now - delivery_memory) }));
    // The digest covers the raw bytes, so the same JSON with other spacing counts as a new body.
    // On a known digest the insert does nothing and reports 0 rows, which is how a redelivery is
    // told from a first delivery without a separate query.
    HV_TRY(auto added, conn.execute("INSERT INTO whatsapp_webhook_deliveries (body_sha256, received_at)\n"
                                    "VALUES (?1, ?2) ON CONFLICT(body_sha256) DO NOTHING",
        { body_digest(body), format_rfc3339(now) }));
    return added > 0;
}

// The field name selects at most one group handler, and an unknown name selects none. Statuses and
// messages are applied whatever the name is, so they need no branch of their own. The first error
// ends the change, and with it the body.
static Result<Done> apply_change(db::Connection& conn, WebhookChange const& change, TimePoint now,
    WebhookOutcome& outcome)
{
    auto const& field = change.field;
    auto const& value = change.value;
    if (field == "group_lifecycle_update")
        HV_CHECK(handle_group_lifecycle_update(conn, value, now));
    else if (field == "group_participants_update")
        HV_CHECK(handle_group_participants_update(conn, value, now, outcome.roster_refreshes));
    else if (field == "group_settings_update")
        HV_CHECK(handle_group_settings_update(conn, value, now));
    else if (field == "group_status_update")
        HV_CHECK(handle_group_status_update(conn, value, now));
    for (auto const& status : value.statuses)
        HV_CHECK(apply_message_status(conn, status, now));
    for (auto const& message : value.messages)
        HV_CHECK(store_inbound_message(conn, message, now));
    return Done {};
}

Result<WebhookOutcome> process_whatsapp_webhook(db::Connection& conn, std::string_view body, TimePoint now)
{
    // Reading comes before the transaction, so a refused body touches no table and is not
    // remembered as delivered.
    HV_TRY(auto payload, read_webhook_payload(body));
    return db::in_transaction(conn, [&]() -> Result<WebhookOutcome> {
        WebhookOutcome outcome;
        // The body is remembered in the same transaction as its steps. If that were done
        // separately, a body whose step failed could stay marked, and its redelivery would be
        // passed over.
        HV_TRY(bool first, first_delivery(conn, body, now));
        if (!first) {
            // A redelivery is a success, not an error. It returns before any step, so
            // `roster_refreshes` is empty and nothing is applied twice.
            outcome.redelivered = true;
            return outcome;
        }
        for (auto const& entry : payload.entry) {
            // Changes run in the order of the body, and later ones overwrite what earlier ones set
            // on the same row, so the order must be kept.
            for (auto const& change : entry.changes)
                HV_CHECK(apply_change(conn, change, now, outcome));
        }
        return outcome;
    });
}

} // namespace hv

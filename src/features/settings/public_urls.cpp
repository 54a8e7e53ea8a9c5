// Building the public addresses from the settings.
#include "features/settings/public_urls.h"

#include "base/text.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <string_view>

namespace hv {

// Derives the pupils' address and the webhook's address from stored settings, and reads and saves
// those settings for the portal. Both builders start from read_public_base_url and differ in what
// stands in when no base is stored. Trailing slashes go both on saving and on reading the base, so
// a path that begins with "/" can be appended directly, even if the setting was written some other
// way.
static std::string_view without_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> read_public_base_url(db::ReadConnection& conn)
{
    auto stored = read_setting(conn, "public_base_url");
    if (!stored)
        return std::nullopt;
    // Blanks go first, because the slash loop stops at the first other character: "a// " becomes
    // "a//" and then "a".
    return std::string(without_trailing_slashes(trim(*stored)));
}

std::optional<std::string> public_student_url(db::Connection& conn, std::optional<std::string> const& local_join_url)
{
    auto base = read_public_base_url(conn);
    if (!base)
        return local_join_url;
    auto hub_path = read_setting(conn, "public_hub_path").value_or("/hub");
    // With the base "B", a hub path "/hub/" gives "B/hub/student", and a path of only "/" shrinks
    // to nothing and gives "B/student".
    return *base + std::string(without_trailing_slashes(hub_path)) + "/student";
}

std::optional<std::string> public_webhook_url(db::Connection& conn, std::optional<std::string> const& local_base_url)
{
    auto base = read_public_base_url(conn);
    if (!base)
        base = local_base_url;
    if (!base)
        return std::nullopt;
    return *base + "/api/whatsapp/webhook";
}

std::string read_school_name(db::ReadConnection& conn)
{
    return read_stored_setting(conn, "school_name").value_or("Halvorn");
}

void write_json(json::Writer& w, PortalAdminSettings const& s)
{
    w.begin_object();
    json::field(w, "school_name", s.school_name);
    json::field(w, "public_base_url", s.public_base_url);
    json::field(w, "public_hub_path", s.public_hub_path);
    w.end_object();
}

PortalAdminSettings read_portal_settings(db::ReadConnection& conn)
{
    return { read_school_name(conn), read_public_base_url(conn), read_setting(conn, "public_hub_path").value_or("/hub") };
}

Result<PortalAdminSettings> save_public_addresses(db::Connection& conn, std::optional<std::string> const& base_url,
    std::optional<std::string> const& hub_path)
{
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        if (base_url)
            HV_CHECK(upsert_setting(conn, "public_base_url", std::string(without_trailing_slashes(trim(*base_url)))));
        if (hub_path) {
            // Trailing slashes stay in the stored path; public_student_url drops them when it
            // joins the parts.
            auto path = std::string(trim(*hub_path));
            HV_CHECK(upsert_setting(conn, "public_hub_path", path.empty() ? "/hub" : path));
        }
        return Done {};
    }));
    // Read back rather than echoed, so the reply follows the reading rules: a base saved as empty
    // text comes back as none.
    return read_portal_settings(conn);
}

} // namespace hv

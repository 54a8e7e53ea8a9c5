// Building the public addresses from the settings.
#include "features/settings/public_urls.h"

#include "features/settings/settings.h"
#include "base/primitives.h"

#include <string_view>

namespace hv {

static std::string_view without_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> read_public_base_url(db::Connection& conn)
{
    auto stored = read_setting(conn, "public_base_url");
    if (!stored)
        return std::nullopt;
    return std::string(without_trailing_slashes(trim(*stored)));
}

std::optional<std::string> public_student_url(db::Connection& conn, std::optional<std::string> const& local_join_url)
{
    auto base = read_public_base_url(conn);
    if (!base)
        return local_join_url;
    auto hub_path = read_setting(conn, "public_hub_path").value_or("/hub");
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

} // namespace hv

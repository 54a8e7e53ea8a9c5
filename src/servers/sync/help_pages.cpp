// The configuration guide, the download page and the Windows installer download.
#include "servers/sync/help_pages.h"

#include "app/command_table.h"
#include "assets/assets.h"
#include "assets/page_policy.h"
#include "assets/template.h"
#include "base/ascii.h"
#include "base/unicode.h"
#include "db/schema.h"
#include "features/settings/public_urls.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "servers/sync/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace hv::assets {
// The files of pages/, embedded at build time.
AssetTable sync_pages();
}

namespace hv {

static constexpr char const* default_download_dir = "/var/lib/halvorn/downloads";
static constexpr char const* fallback_download_name = "Halvorn-setup.exe";

static std::string download_dir()
{
    char const* configured = std::getenv("HALVORN_DOWNLOAD_DIR");
    // An empty value is taken as given (it names no folder), so only an unset
    // or undecodable one falls back to the default.
    if (!configured || !is_valid_utf8(configured))
        return default_download_dir;
    return configured;
}

static bool is_installer_name(std::string const& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    auto extension = std::string_view(name).substr(dot + 1);
    return ascii_iequals(extension, "exe");
}

std::optional<std::filesystem::path> find_windows_installer()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = download_dir();
    if (!fs::is_directory(dir, ec))
        return std::nullopt;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> candidates;
    // An entry that cannot be read is skipped; a failure to move on ends the
    // listing with what it found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Only a regular file (or a link to one) can be served: a folder
        // named like an installer would win the sort and then fail every
        // download while the help command claims an installer exists.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec)
            continue;
        if (is_installer_name(it->path().filename().string()))
            candidates.push_back(it->path());
    }
    if (candidates.empty())
        return std::nullopt;
    return *std::max_element(candidates.begin(), candidates.end());
}

// The Content-Disposition value for a download name (UTF-8 text), or none
// when the name holds a control byte other than a tab, which no header may
// carry. `filename` is plain ASCII that every client takes alike: no quote
// or backslash to unescape, no percent sign that some would decode, and a
// '_' for each of those, for a tab and for each character beyond ASCII.
// Where that is not the name itself, `filename*` carries the name whole,
// as UTF-8 percent-encoded.
static std::optional<std::string> attachment_disposition(std::string_view name)
{
    std::string plain;
    std::string encoded;
    bool faithful = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (is_control_byte(byte) && byte != '\t')
            return std::nullopt;
        bool continuation = (byte & 0xC0) == 0x80;
        bool simple = byte < 0x80 && byte != '\t' && byte != '"' && byte != '\\' && byte != '%';
        if (simple)
            plain += name[i];
        else if (!continuation)
            plain += '_';
        faithful = faithful && simple;
        // The characters RFC 8187 lets stand in a value; the rest as %XX.
        bool letter_or_digit = (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
        bool stands = letter_or_digit || (byte < 0x80 && std::string_view("!#$&+-.^_`|~").find(name[i]) != std::string_view::npos);
        if (stands) {
            encoded += name[i];
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    std::string value = "attachment; filename=\"" + plain + "\"";
    if (!faithful)
        value += "; filename*=UTF-8''" + encoded;
    return value;
}

// One download under way; its place is given back when the last copy of the
// reply's body source is dropped.
struct DownloadSlot {
    static inline std::atomic<int> active = 0;
    ~DownloadSlot() { --active; }
};

static std::shared_ptr<DownloadSlot> take_download_slot()
{
    if (++DownloadSlot::active > max_concurrent_downloads) {
        --DownloadSlot::active;
        return nullptr;
    }
    return std::make_shared<DownloadSlot>();
}

http::Response handle_download_windows(http::Request const&)
{
    auto installer = find_windows_installer();
    if (!installer)
        return http::Response::empty(404);
    auto slot = take_download_slot();
    if (!slot)
        return http::Response::empty(503).with_header("Retry-After", "30");
    auto file_name = installer->filename().string();
    auto name = is_valid_utf8(file_name) ? file_name : std::string(fallback_download_name);
    auto response = http::Response::file(200, "application/octet-stream", *installer);
    if (!response)
        return http::Response::empty(404);
    response->stream->next = [slot, next = std::move(response->stream->next)](std::span<char> out) { return next(out); };
    if (auto disposition = attachment_disposition(name))
        response->with_header("Content-Disposition", std::move(*disposition));
    return std::move(*response);
}

static constexpr char const* source_repository_url = "https://github.com/halvorn/halvorn";

// The row of each demo account in the help page's table.
static Result<assets::Html> demo_account_rows(assets::AssetTable pages)
{
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        { "admin", "Admin" }, { "teacher", "Teacher" }, { "student", "Student" }, { "parent", "Parent" },
    };
    HV_TRY(auto row, assets::embedded_file(pages, "/account_row.html"));
    assets::Html rows;
    for (auto const& account : db::demo_accounts()) {
        std::string_view label = account.role;
        for (auto const& [role, text] : labels) {
            if (role == account.role)
                label = text;
        }
        HV_TRY(auto filled, assets::fill_template(row, { assets::text("role", label), assets::text("email", account.email) }));
        rows.markup += filled.markup;
    }
    return rows;
}

static Result<std::string> render_page(std::string_view key)
{
    auto pages = assets::sync_pages();
    HV_TRY(auto page, assets::embedded_file(pages, key));
    HV_TRY(auto style, assets::embedded_file(pages, "/common.css"));
    HV_TRY(auto accounts, demo_account_rows(pages));
    HV_TRY(auto filled, assets::fill_template(page, {
        assets::markup("common_style", assets::Html { std::move(style) }),
        assets::markup("demo_accounts", accounts),
        assets::text("source_url", source_repository_url),
    }));
    return std::move(filled.markup);
}

// The pages do not change while the program runs: each is filled once, with
// the policy of its text (its one inline style, links, no script).
struct ServedPage {
    Result<std::string> text;
    std::string policy;
};

static ServedPage served(Result<std::string> text)
{
    auto policy = text.ok() ? assets::inline_page_policy(text.value(), "img-src 'self'; form-action 'self'; base-uri 'none'")
                            : std::string();
    return { std::move(text), std::move(policy) };
}

static http::Response page_response(ServedPage const& page)
{
    if (!page.text)
        return http::Response::empty(500);
    return http::Response::html(200, *page.text).with_header("Content-Security-Policy", page.policy);
}

http::Response handle_help_page(http::Request const&)
{
    static ServedPage const page = served(render_page("/help.html"));
    return page_response(page);
}

http::Response handle_download_page(http::Request const&)
{
    static ServedPage const page = served(render_page("/download.html"));
    return page_response(page);
}

void write_json(json::Writer& w, HelpInfo const& h)
{
    w.begin_object();
    json::field(w, "app_version", h.app_version);
    json::field(w, "public_base_url", h.public_base_url);
    json::field(w, "public_hub_path", h.public_hub_path);
    json::field(w, "webhook_url", h.webhook_url);
    json::field(w, "hub_join_url", h.hub_join_url);
    json::field(w, "download_web_url", h.download_web_url);
    json::field(w, "sync_running", h.sync_running);
    json::field(w, "github_url", h.github_url);
    json::field(w, "windows_installer_available", h.windows_installer_available);
    w.end_object();
}

Result<HelpInfo> get_help_info(AppState& app)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto sync_state, app.sync_server.lock());
    auto lan = build_local_sync_url(*sync_state);
    HelpInfo info;
    info.app_version = "1.0.0";
    info.public_base_url = read_public_base_url(db.conn());
    info.public_hub_path = read_setting(db.conn(), "public_hub_path").value_or("/hub");
    info.webhook_url = public_webhook_url(db.conn(), lan.sync_url);
    info.hub_join_url = public_student_url(db.conn(), std::nullopt);
    if (info.public_base_url)
        info.download_web_url = *info.public_base_url + "/download";
    info.sync_running = sync_state->running;
    info.github_url = source_repository_url;
    info.windows_installer_available = find_windows_installer().has_value();
    return info;
}

void register_help_commands(CommandTable& table)
{
    table.add("get_help_info", get_help_info);
}

} // namespace hv

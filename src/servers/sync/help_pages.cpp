// The configuration guide, the download page and the Windows installer download.
#include "servers/sync/help_pages.h"

#include "features/settings/settings.h"
#include "servers/sync/commands.h"
#include "db/schema.h"
#include "json/json.h"
#include "app/command_table.h"
#include "features/settings/public_urls.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace hv {

static constexpr char const* default_download_dir = "/var/lib/halvorn/downloads";
static constexpr char const* fallback_download_name = "Halvorn-setup.exe";

static std::string download_dir()
{
    char const* configured = std::getenv("HALVORN_DOWNLOAD_DIR");
    // An empty value is taken as given (it names no folder), so only an unset
    // or undecodable one falls back to the default.
    if (!configured || !json::is_valid_utf8(configured))
        return default_download_dir;
    return configured;
}

static bool is_installer_name(std::string const& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    auto extension = std::string_view(name).substr(dot + 1);
    return extension.size() == 3 && std::equal(extension.begin(), extension.end(), "exe", [](char a, char b) {
        return (a | 0x20) == b;
    });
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

// The Content-Disposition value for a download name, or none when the name
// holds a byte no header may carry. The name travels as a quoted string, so
// its own quotes and backslashes are escaped rather than ending it early.
static std::optional<std::string> attachment_disposition(std::string_view name)
{
    std::string value = "attachment; filename=\"";
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return std::nullopt;
        if (c == '"' || c == '\\')
            value += '\\';
        value += c;
    }
    value += '"';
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
    auto name = json::is_valid_utf8(file_name) ? file_name : std::string(fallback_download_name);
    auto response = http::Response::file(200, "application/octet-stream", *installer);
    if (!response)
        return http::Response::empty(404);
    response->stream->next = [slot, next = std::move(response->stream->next)](std::span<char> out) { return next(out); };
    if (auto disposition = attachment_disposition(name))
        response->with_header("Content-Disposition", std::move(*disposition));
    return std::move(*response);
}

static std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

static constexpr char const* source_repository_url = "https://github.com/halvorn/halvorn";

static constexpr std::string_view page_style_common = R"css(
*{box-sizing:border-box}
body{margin:0;background:#0f172a;color:#e2e8f0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;line-height:1.55}
a{color:#93c5fd}
.card{background:#1e293b;border-radius:12px;padding:20px 24px;margin:16px 0}
.muted{color:#94a3b8}
code{background:#0b1220;border-radius:4px;padding:1px 6px;font-size:.92em}
h1{margin:0 0 6px}
h2{margin:0 0 10px;font-size:1.2em}
)css";

static std::string demo_account_rows()
{
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        { "admin", "Admin" }, { "teacher", "Teacher" }, { "student", "Student" }, { "parent", "Parent" },
    };
    std::string rows;
    for (auto const& account : db::demo_accounts()) {
        std::string_view label = account.role;
        for (auto const& [role, text] : labels) {
            if (role == account.role)
                label = text;
        }
        rows += "<tr><td>" + escape_html(label) + "</td><td><code>" + escape_html(account.email) + "</code></td></tr>\n";
    }
    return rows;
}

static std::string help_page()
{
    std::string page = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Halvorn Help</title>
<style>)html";
    page += page_style_common;
    page += R"css(main{max-width:820px;margin:0 auto;padding:32px 20px}
nav{display:flex;flex-wrap:wrap;gap:8px 16px;margin:18px 0}
table{border-collapse:collapse;margin-top:12px}
th,td{text-align:left;padding:6px 14px 6px 0;border-bottom:1px solid #334155}
ol,ul{padding-left:22px}
li{margin:4px 0}
)css";
    page += R"html(</style>
</head>
<body>
<main>
<h1>Halvorn configuration guide</h1>
<p class="muted">Administer locally on the desktop, and add a public domain for pupils, sync and WhatsApp webhooks.</p>
<nav>
<a href="#install">Install</a>
<a href="#local">Local setup</a>
<a href="#domain">Domain</a>
<a href="#sync">Sync</a>
<a href="#hub">Class Hub</a>
<a href="#whatsapp">WhatsApp</a>
<a href="/download">Download</a>
</nav>
<section class="card" id="install">
<h2>1. Install (Windows)</h2>
<ol>
<li>Download the <a href="/download/win">Windows installer</a>, or build from source.</li>
<li>Run the setup. The WebView2 runtime comes with Windows 11.</li>
<li>Start Halvorn and sign in. Change the demo passwords at once.</li>
</ol>
<table>
<tr><th>Role</th><th>Email</th></tr>
)html";
    page += demo_account_rows();
    page += R"html(</table>
</section>
<section class="card" id="local">
<h2>2. Local-only use (no domain)</h2>
<ol>
<li>Create courses, users and assignments in the desktop application.</li>
<li>Class Hub: start a session and share the LAN join address shown on the Hub page.</li>
<li>Backup: export JSON regularly under Settings, Backup and restore.</li>
<li>The data live in one SQLite file in the application data folder on this PC; there is no separate database server.</li>
</ol>
</section>
<section class="card" id="domain">
<h2>3. Public domain (e.g. <code>school.example.org</code>)</h2>
<ol>
<li>Point a DNS A record for the host name at the server's IP address.</li>
<li>On the server, the service <code>halvorn-server</code> listens on port 8766.</li>
<li>An nginx reverse proxy forwards <code>/api/sync/</code> (peer backup sync), <code>/api/whatsapp/webhook</code> (WhatsApp callbacks), <code>/hub/</code> (the Class Hub pupil page while the hub runs on port 8765) and <code>/download</code> (this site's download page).</li>
<li>In the desktop application, set Settings, LAN peer sync, Public base URL to <code>https://school.example.org</code> and the hub path to <code>/hub</code>.</li>
<li>Obtain the HTTPS certificate on the server: <code>sudo certbot --nginx -d school.example.org</code>.</li>
</ol>
</section>
<section class="card" id="sync">
<h2>4. Sync desktop &harr; server</h2>
<ol>
<li>On the server, <code>systemctl status halvorn-server</code> shows the always-on service.</li>
<li>On Windows, Settings, Start sync server (optional when the server handles the webhooks).</li>
<li>Use the same sync token on both machines.</li>
<li>Push to peer and Pull from peer with <code>https://school.example.org/api/sync/</code> and the token header.</li>
</ol>
</section>
<section class="card" id="hub">
<h2>5. Class Hub (live class)</h2>
<ol>
<li>On the Hub page, pick a course and start the hub.</li>
<li>Share the join address; it uses the public domain when one is configured.</li>
<li>Pupils open it on their phones and enter the PIN.</li>
</ol>
</section>
<section class="card" id="whatsapp">
<h2>6. WhatsApp Business API</h2>
<ol>
<li>Under Settings, WhatsApp Business API, enter the phone number ID, the access token and the verify token.</li>
<li>Register with Meta the webhook URL shown in Settings; it must use HTTPS.</li>
<li>Subscribe to the fields <code>messages</code>, <code>group_lifecycle_update</code>, <code>group_participants_update</code>, <code>group_settings_update</code> and <code>group_status_update</code>.</li>
<li>On the Groups page, link or create native groups, and turn on member opt-in before sending.</li>
</ol>
</section>
<p class="muted">Source: <a href=")html";
    page += escape_html(source_repository_url);
    page += R"html(">)html";
    page += escape_html(source_repository_url);
    page += R"html(</a> &middot; <a href="/download">Download</a></p>
</main>
</body>
</html>
)html";
    return page;
}

static std::string download_page()
{
    std::string page = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Download Halvorn</title>
<style>)html";
    page += page_style_common;
    page += R"css(main{max-width:720px;margin:0 auto;padding:32px 20px}
header{display:flex;align-items:center;gap:16px;margin-bottom:8px}
.mark{width:56px;height:56px;border-radius:12px;background:#2563eb;color:#fff;display:flex;align-items:center;justify-content:center;font-weight:700;font-size:20px;flex:none}
.buttons{display:flex;flex-wrap:wrap;gap:12px;margin-top:14px}
.button{display:inline-block;padding:10px 18px;border-radius:8px;color:#fff;text-decoration:none;font-weight:600;background:#2563eb}
.button.secondary{background:#334155}
ul{padding-left:22px}
li{margin:4px 0}
footer{margin-top:24px}
)css";
    page += R"html(</style>
</head>
<body>
<main>
<header>
<div class="mark">HV</div>
<div>
<h1>Download Halvorn</h1>
<p class="muted">A local-first classroom platform for Windows, with SQLite built in and no cloud database required.</p>
</div>
</header>
<section class="card">
<h2>Windows installer</h2>
<p>Install on the administrator's PC or on a Windows server. Pupils and webhooks use the public domain; day-to-day administration runs in the desktop application.</p>
<div class="buttons">
<a class="button" href="/download/win">Download for Windows (.exe)</a>
<a class="button secondary" href="/help">Setup help</a>
</div>
</section>
<section class="card">
<h2>After install</h2>
<ul>
<li>Sign in with the demo administrator account and change the passwords under Users.</li>
<li>Open Settings, LAN peer sync, Start sync server (or use the Linux server).</li>
<li>Set the Public base URL to your domain.</li>
<li>Start Class Hub when running a live session.</li>
</ul>
</section>
<section class="card">
<h2>Build from source</h2>
<p>Building needs a C++20 compiler, CMake, Ninja and Node.js for the interface: <code>cmake -S . -B build -G Ninja &amp;&amp; cmake --build build</code>.</p>
<div class="buttons">
<a class="button secondary" href=")html";
    page += escape_html(source_repository_url);
    page += R"html(">Source repository</a>
</div>
</section>
<footer class="muted">Halvorn v1.0 &middot; <a href="/help">Full configuration guide</a></footer>
</main>
</body>
</html>
)html";
    return page;
}

http::Response handle_help_page(http::Request const&)
{
    static std::string const page = help_page();
    return http::Response::html(200, page);
}

http::Response handle_download_page(http::Request const&)
{
    static std::string const page = download_page();
    return http::Response::html(200, page);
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

// The video room's child process, its configuration and status, the class
// video address, and the desktop commands.
#include "features/classroom/video_room.h"

#include "app/access.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/url.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/local_address.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace hv {

namespace fs = std::filesystem;

void write_json(json::Writer& w, VideoStatus const& s)
{
    w.begin_object();
    json::field(w, "running", s.running);
    json::field(w, "port", static_cast<unsigned>(s.port));
    json::field(w, "room", s.room);
    json::field(w, "url", s.url);
    json::field(w, "galene_installed", s.galene_installed);
    json::field(w, "message", s.message);
    json::field(w, "class_video_available", s.class_video_available);
    w.end_object();
}

static fs::path galene_folder(std::string const& data_dir) { return fs::path(data_dir) / "galene"; }

std::string galene_program_path(std::string const& data_dir) { return (galene_folder(data_dir) / "galene.exe").string(); }

bool video_room_installed(std::string const& data_dir)
{
    std::error_code ec;
    auto type = fs::symlink_status(galene_program_path(data_dir), ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool video_room_running(VideoRoomState& room)
{
    auto slot = room.process.lock();
    if (!slot.ok() || !*slot.value())
        return false;
    return !(*slot.value())->has_ended();
}

void stop_video_room(VideoRoomState& room)
{
    auto slot = room.process.lock();
    if (!slot.ok())
        return;
    // Out of the slot first: the slot is empty whatever the stop meets.
    auto child = std::exchange(*slot.value(), std::nullopt);
    if (child)
        child->stop();
}

std::string video_room_config(std::string const& teacher_password)
{
    std::string password;
    json::append_string(password, teacher_password);
    return "{\n"
           "  \"proxyURL\": \"http://localhost:8443/\",\n"
           "  \"users\": {\n"
           "    \"teacher\": { \"password\": "
        + password
        + ", \"permissions\": \"op\" }\n"
          "  },\n"
          "  \"groups\": {\n"
          "    \"classroom\": {\n"
          "      \"public\": true,\n"
          "      \"displayName\": \"Halvorn Live Class\",\n"
          "      \"allowRecording\": true,\n"
          "      \"allowAnonymous\": true,\n"
          "      \"codecs\": [\"vp8\", \"opus\"]\n"
          "    }\n"
          "  }\n"
          "}";
}

// The room's address on this machine's LAN address, or on 127.0.0.1 when
// it has none.
static std::string room_url(VideoRoomState const& room)
{
    auto address = net::local_ipv4_text().value_or("127.0.0.1");
    return "http://" + address + ":" + std::to_string(room.port) + "/group/" + room.room + "/";
}

static Result<Done> make_folder(fs::path const& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    return Done {};
}

Result<std::string> start_video_room(VideoRoomState& room, std::string const& data_dir,
    std::string const& teacher_password)
{
    stop_video_room(room);
    if (!video_room_installed(data_dir))
        return Error { "Galene not installed. Run: powershell -File scripts/install-galene.ps1", ErrorKind::refused };
    auto folder = galene_folder(data_dir);
    HV_CHECK(make_folder(folder));
    auto config = (folder / "config.json").string();
    // Owner-only: it holds the teacher's password.
    HV_CHECK(write_owner_only_file(config, video_room_config(teacher_password)));
    auto data = (folder / "data").string();
    HV_CHECK(make_folder(data));

    auto child = ChildProcess::start(galene_program_path(data_dir), { "-config", config, "-datadir", data });
    if (!child.ok())
        return prefixed("Failed to start Galene: ", child.failure());
    {
        auto slot = room.process.lock();
        // A child nobody holds could never be stopped: it goes again, by
        // the handle's end, before the refusal is answered.
        if (!slot.ok())
            return slot.failure();
        *slot.value() = std::move(child).value();
    }
    // The server needs a moment before the address answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return room_url(room);
}

VideoStatus video_room_status(VideoRoomState& room, std::string const& data_dir)
{
    bool installed = video_room_installed(data_dir);
    bool running = video_room_running(room);
    VideoStatus status;
    status.running = running;
    status.port = room.port;
    status.room = room.room;
    if (running)
        status.url = room_url(room);
    status.galene_installed = installed;
    if (!installed)
        status.message = "Install Galene with scripts/install-galene.ps1 for live video.";
    else if (running)
        status.message = "Galene video room is live.";
    else
        status.message = "Galene installed but not running.";
    return status;
}

static std::string teacher_password(db::Connection& conn)
{
    return read_setting(conn, galene_teacher_password_key).value_or(default_galene_teacher_password);
}

// The first configured outside video service, as the pupils' page links it.
static std::optional<std::string> configured_video_url(db::Connection& conn)
{
    auto base_setting = read_stored_setting(conn, "plugnmeet_base_url").value_or("");
    std::string base(trim(base_setting));
    if (!base.empty()) {
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        auto room = std::string(trim(read_stored_setting(conn, "plugnmeet_room").value_or("halvorn")));
        auto url = room.empty() ? base + "/" : base + "/?roomId=" + room;
        if (is_web_address(url))
            return url;
        return std::nullopt;
    }
    auto external = read_setting(conn, "external_video_url");
    // Stored blanks stay in the address, as the teacher typed it.
    if (external && is_web_address(trim(*external)))
        return external;
    return std::nullopt;
}

std::optional<std::string> resolve_class_video_url(db::Connection& conn, std::string const& data_dir,
    VideoRoomState& room)
{
    auto started = start_video_room(room, data_dir, teacher_password(conn));
    if (started.ok())
        return std::move(started).value();
    return configured_video_url(conn);
}

// The live-video card of the settings page: administrators and teachers.
static Result<User> video_user(AppState& app) { return require_role(app, { Role::admin, Role::teacher }); }

// The status the commands answer, with what a class session would get.
static Result<VideoStatus> answered_status(AppState& app, std::string const& dir)
{
    auto status = video_room_status(app.video_room, dir);
    HV_TRY(auto db, app.db.lock());
    status.class_video_available = status.galene_installed || configured_video_url(db.conn()).has_value();
    return status;
}

static Result<VideoStatus> get_video_status(AppState& app, AppHandle const& handle)
{
    HV_CHECK(video_user(app));
    HV_TRY(auto dir, resolve_data_directory(handle));
    return answered_status(app, dir);
}

// The room serves the live class: while that is another school's, the room
// is not the caller's to restart or stop. Hands back the teacher's password.
static Result<std::string> check_room_is_free(AppState& app, User user)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    {
        HV_TRY(auto hub, app.hub.lock());
        HV_CHECK(check_live_class_not_elsewhere(db.conn(), caller, *hub));
    }
    return teacher_password(db.conn());
}

static Result<VideoStatus> start_video(AppState& app, AppHandle const& handle)
{
    HV_TRY(auto user, video_user(app));
    HV_TRY(auto dir, resolve_data_directory(handle));
    // The start and its wait hold no lock.
    HV_TRY(auto password, check_room_is_free(app, std::move(user)));
    HV_CHECK(start_video_room(app.video_room, dir, password));
    return answered_status(app, dir);
}

static Result<VideoStatus> stop_video(AppState& app, AppHandle const& handle)
{
    HV_TRY(auto user, video_user(app));
    HV_TRY(auto dir, resolve_data_directory(handle));
    HV_CHECK(check_room_is_free(app, std::move(user)));
    stop_video_room(app.video_room);
    return answered_status(app, dir);
}

void register_video_commands(CommandTable& t)
{
    t.add("get_video_status", get_video_status);
    t.add("start_video", start_video);
    t.add("stop_video", stop_video);
}

} // namespace hv

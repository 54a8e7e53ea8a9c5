// The live video room: the Galene server, a separately installed program
// that runs as our child process from the folder "galene" of the
// application data directory, with the configuration written before every
// start. The settings page looks at, starts and stops it; the class hub's
// start asks `resolve_class_video_url` for a session's video address and
// its stop calls `stop_video_room`.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct VideoRoomState;

inline constexpr char const* galene_teacher_password_key = "galene_teacher_password";
// The teacher's password while the setting is absent or blank.
inline constexpr char const* default_galene_teacher_password = "wendlitch";

struct VideoStatus {
    bool running = false;
    std::uint16_t port = 0;
    std::string room;
    std::optional<std::string> url; // while running
    bool galene_installed = false;
    std::string message;
    // Whether a class session that asks for video would get some: the room
    // is installed, or an outside video address is configured.
    bool class_video_available = false;
};
// Keys in field order.
void write_json(json::Writer&, VideoStatus const&);

// `<data_dir>/galene/galene.exe`, the program that is looked for and run.
std::string galene_program_path(std::string const& data_dir);

// Whether anything of the program's name exists in the folder.
bool video_room_installed(std::string const& data_dir);

// Whether the child in the slot has not ended; false for an empty or
// poisoned slot.
bool video_room_running(VideoRoomState&);

// Stops and reaps the child in the slot and empties it; nothing for an
// empty slot, nor when the slot's lock is poisoned. Never fails.
void stop_video_room(VideoRoomState&);

// The text of `config.json`, the teacher's password written as a JSON
// string.
std::string video_room_config(std::string const& teacher_password);

// Stops the room in the slot, then: "Galene not installed. Run: powershell
// -File scripts/install-galene.ps1" when the program is missing (nothing
// written); creates the folder, writes `config.json` (owner-only) and the
// data folder (the system's text on failure, what was written stays);
// starts the program with "-config", the file, "-datadir", the folder
// ("Failed to start Galene: " and the system's text); keeps it in the slot
// (a poisoned slot: the new child is stopped again and "poisoned lock:
// another task failed inside"); lets it settle for 800 ms and answers
// "http://<LAN address or 127.0.0.1>:8443/group/classroom/".
Result<std::string> start_video_room(VideoRoomState&, std::string const& data_dir,
    std::string const& teacher_password);

// The room's status with one of three messages.
VideoStatus video_room_status(VideoRoomState&, std::string const& data_dir);

// A class session's video address; the caller holds the Database lock on
// `conn` (for the whole start, its wait included). The room's address when
// it starts; otherwise the setting `plugnmeet_base_url` (trimmed, trailing
// "/" removed) with "/?roomId=" and `plugnmeet_room` (default "halvorn") or
// "/" for a blank room, when the base is not blank; otherwise
// `external_video_url` as stored, when not blank; otherwise none. A
// configured address that is not an http or https address is passed over,
// since pupils' browsers open it as a link.
std::optional<std::string> resolve_class_video_url(db::Connection& conn, std::string const& data_dir,
    VideoRoomState&);

class CommandTable;
void register_video_commands(CommandTable&);

} // namespace hv

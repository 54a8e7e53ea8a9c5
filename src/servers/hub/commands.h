// The desktop commands that run a live class: start a class session with
// its hub server, stop it, and report what runs.
#pragma once

#include "servers/hub/records.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct HubStatus {
    bool running = false;
    std::uint16_t port = 0;
    std::optional<std::string> local_ip;
    std::optional<std::string> join_url;
    std::optional<std::string> session_id;
    std::optional<std::string> course_title;
    std::optional<std::string> pin;
    std::optional<std::string> video_url;
    bool video_running = false;
    // The hub has replaced the session's PIN after too many wrong ones: the
    // teacher must give pupils the one shown now.
    bool pin_renewed = false;
};
// Keys in field order.
void write_json(json::Writer&, HubStatus const&);

// The status with the LAN join address ("http://<ip>:<port>/student", none
// without a LAN address), whether or not the hub runs. The caller holds the
// hub-state lock; never fails.
HubStatus hub_status(HubState const&);

// "Course not found" for a course that cannot be read.
Result<std::string> query_course_title(db::Connection&, std::string const& course_id);

// For administrators and teachers ("Not authenticated", "Access denied"). A
// course must be one of the caller's school. Each answers the status with
// the join address pupils open (the public one when a public base address
// is configured).
Result<HubStatus> get_hub_status(AppState&);
// Opens a new class session for the course with a new PIN and serves it,
// ending the one this program ran before and any other live class of the
// caller's school; "Failed to bind hub port: ..." when the port cannot be
// had (then only this program's earlier session ends, and nothing serves).
// Classes of other schools, which other programs on the same data
// directory may be running, are never ended.
Result<HubStatus> start_class_hub(AppState&, AppHandle const&, StartHubInput const&);
// Ends the class session this program started (when there is one), stops
// the video room and the hub server; no other program's class ends.
// While the hub runs a class of another school than the caller's, that
// class reads as none to `get_hub_status`, and starting or stopping is
// refused ("Access denied").
Result<HubStatus> stop_class_hub(AppState&);

// One name checked in to a class session, as the teacher's page lists it.
struct HubCheckIn {
    std::string student_name;
    std::string joined_at; // its first check-in
    bool on_course_list = false; // an enrolled pupil's name (see `match_enrolled_pupil`)
};
void write_json(json::Writer&, HubCheckIn const&);

// Every name checked in to the session, once, in the order they first came,
// at most `max_check_ins`. A session of another school, or none, lists
// nothing, as its count is 0. For administrators and teachers.
Result<std::vector<HubCheckIn>> list_hub_check_ins(AppState&, std::string const& session_id);

class CommandTable;
void register_hub_commands(CommandTable&);

} // namespace hv

// Class sessions and their check-ins, as the desktop lists them. The class
// hub opens and ends the sessions and writes the check-ins.
#pragma once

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

struct Caller;

struct ClassSessionSummary {
    std::string id;
    std::string course_id;
    std::string course_title;
    std::string title;
    std::string status; // "live" or "ended" when the hub wrote it; passed on as stored
    std::string pin;
    std::optional<std::string> started_at;
    std::optional<std::string> ended_at;
    std::int64_t attendance_count = 0;
};
void write_json(json::Writer&, ClassSessionSummary const&);

// `missing` unless the session's course is in the caller's school and, for a
// pupil, one they actively follow; the session's course id otherwise. The
// caller holds the Database lock.
Result<std::string> check_session_access(db::Connection&, Caller const&, std::string const& session_id,
    char const* missing = "Session not found");

class CommandTable;
void register_session_commands(CommandTable&);

} // namespace hv

// The weekly timetable: slots in which a course meets on one day of the week.
// Times are free text, stored trimmed and sorted as text, never parsed: the
// timetable accepts an end before the start and slots that overlap.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

struct ScheduleSlot {
    std::string id;
    std::string course_id;
    std::string course_title;
    std::string course_code;
    std::int64_t day_of_week = 0; // 0 Monday … 6 Sunday
    std::string start_time;
    std::string end_time;
    std::optional<std::string> room;
    std::optional<std::string> title;
};
void write_json(json::Writer&, ScheduleSlot const&);

class CommandTable;
void register_schedule_commands(CommandTable&);

} // namespace hv

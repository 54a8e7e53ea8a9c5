// The weekly timetable and its desktop commands.
#include "features/classroom/schedule.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/records.h"
#include "json/json.h"

#include <vector>

namespace hv {

// Serves the timetable of the caller's active school to the desktop: slots are listed, added and
// deleted, and written out as JSON objects. Each command checks the role first, then locks the
// database, then resolves the caller on that connection, since the school id it filters by comes
// from the caller. A slot row holds no school, so the school is reached through the slot's course.
// The course's title and code are not stored with the slot either: listing joins them in, and
// creating takes them from the course it looked up.
void write_json(json::Writer& w, ScheduleSlot const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "course_id", s.course_id);
    json::field(w, "course_title", s.course_title);
    json::field(w, "course_code", s.course_code);
    json::field(w, "day_of_week", s.day_of_week);
    json::field(w, "start_time", s.start_time);
    json::field(w, "end_time", s.end_time);
    json::field(w, "room", s.room);
    json::field(w, "title", s.title);
    w.end_object();
}

// The schedule page is for administrators and teachers, in the active school.
static Result<std::vector<ScheduleSlot>> list_schedule(AppState& app, std::optional<std::string> const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    std::string sql = "SELECT s.id, s.course_id, c.title, c.code, s.day_of_week, s.start_time, s.end_time, s.room, "
                      "s.title\n"
                      "FROM schedule_slots s JOIN courses c ON c.id = s.course_id\n"
                      "WHERE c.school_id = ?1";
    db::Params params { caller.school_id };
    // The course condition is added to the school condition and does not replace it, so a course
    // id of another school gives an empty list. `?2` is bound only when the text names it.
    if (course_id) {
        // Times compare as text: "09:00" comes before "10:00", but "9:00" comes after it.
        sql += " AND s.course_id = ?2\nORDER BY s.day_of_week ASC, s.start_time ASC";
        params.push_back(*course_id);
    } else {
        // Slots of different courses can share a day and a start time, so the course title settles
        // their order.
        sql += "\nORDER BY s.day_of_week ASC, s.start_time ASC, c.title ASC";
    }
    HV_TRY(auto rows, db->query(sql, params));
    std::vector<ScheduleSlot> slots;
    slots.reserve(rows.size());
    for (auto const& r : rows) {
        // Column numbers follow the SELECT list and the braces follow the field order of
        // `ScheduleSlot`; a change to one needs the others changed too.
        slots.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.text(5), r.text(6),
            r.opt_text(7), r.opt_text(8) });
    }
    return slots;
}

static Result<ScheduleSlot> create_schedule_slot(AppState& app, CreateScheduleSlotInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    if (input.day_of_week < 0 || input.day_of_week > 6)
        return Error { "day_of_week must be 0 (Mon) through 6 (Sun)", ErrorKind::refused };
    // Trimmed before the check, so a time of blanks only is refused as empty.
    auto start_time = std::string(trim(input.start_time));
    auto end_time = std::string(trim(input.end_time));
    if (start_time.empty() || end_time.empty())
        return Error { "Start and end times are required", ErrorKind::refused };
    auto id = new_uuid();
    auto created_at = now_rfc3339();

    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // A course of another school is answered like a missing one.
    HV_TRY(auto course, find_course_in_school(db.conn(), caller, input.course_id));
    // Built before the insert, which binds its values from here, so the answer matches the stored
    // row without a second read.
    ScheduleSlot slot { std::move(id), input.course_id, std::move(course.title), std::move(course.code),
        input.day_of_week, std::move(start_time), std::move(end_time), input.room, input.title };
    HV_CHECK(db->execute("INSERT INTO schedule_slots (id, course_id, day_of_week, start_time, end_time, room, title, "
                         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        { slot.id, slot.course_id, slot.day_of_week, slot.start_time, slot.end_time, db::value_of(slot.room),
            db::value_of(slot.title), created_at }));
    return slot;
}

static Result<Done> delete_schedule_slot(AppState& app, std::string const& slot_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // A slot of another school is left alone, and answered like a missing one.
    HV_CHECK(db->execute("DELETE FROM schedule_slots WHERE id = ?1 "
                         "AND course_id IN (SELECT id FROM courses WHERE school_id = ?2)",
        { slot_id, caller.school_id }));
    // The number of deleted rows is not looked at, so an unknown id also ends here.
    return Done {};
}

void register_schedule_commands(CommandTable& t)
{
    t.add("list_schedule", list_schedule, arg<std::optional<std::string>>("courseId"));
    t.add("create_schedule_slot", create_schedule_slot, arg<CreateScheduleSlotInput>("input"));
    t.add("delete_schedule_slot", delete_schedule_slot, arg<std::string>("slotId"));
}

} // namespace hv

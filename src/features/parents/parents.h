// Parents and the pupils linked to them: the links, the parent dashboard,
// the list of graded work and the weekly digest page.
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/assessment/rubrics.h"
#include "features/parents/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct ChildCourseSummary {
    std::string course_id;
    std::string course_title;
    std::optional<double> average_percent; // none without a usable grade
    std::int64_t assignment_count = 0;
};
void write_json(json::Writer&, ChildCourseSummary const&);

struct ParentChildSummary {
    std::string student_id;
    std::string student_name;
    std::vector<ChildCourseSummary> courses; // active enrolments only
};
void write_json(json::Writer&, ParentChildSummary const&);

struct ParentGradeRow {
    std::string student_id;
    std::string student_name;
    std::string course_title;
    std::string assignment_id;
    std::string assignment_title;
    std::optional<double> points;
    double max_points = 0;
    std::optional<std::string> feedback;
    std::optional<std::string> graded_at;
    std::optional<std::vector<RubricScoreDetail>> rubric_scores;
};
void write_json(json::Writer&, ParentGradeRow const&);

struct ParentDigest {
    std::string parent_name; // as stored, not escaped
    std::string generated_at;
    std::string html;
};
void write_json(json::Writer&, ParentDigest const&);

// The caller holds the Database lock for all of these.
//
// Whether `caller` may read what concerns `parent_id`: a parent only their
// own ("Access denied"), administrators and teachers a parent of their
// school; false for a parent outside the caller's school, which each core
// answers exactly as it answers an id that names nobody.
Result<bool> may_read_parent(db::ReadConnection&, Caller const&, std::string const& parent_id);

// The cores of every face; the face has checked the role (linking is an
// administrator's or a teacher's, reading also a parent's).
//
// Both users must be members of the caller's school; another school's are
// refused as missing ones are ("FOREIGN KEY constraint failed"). A pair
// already linked stays as it was.
Result<Done> link_parent_student(db::Connection&, Caller const&, LinkParentInput const&);
// One entry per linked pupil with the courses of their active enrolments;
// empty for an id with no links. The portal's parent dashboard calls this
// with the signed-in parent's own id.
Result<std::vector<ParentChildSummary>> build_parent_children_summary(db::ReadConnection&, Caller const&,
    std::string const& parent_id);
// Every graded assignment of the linked pupils' active enrolments, newest
// grade first, then by title.
Result<std::vector<ParentGradeRow>> list_parent_grades(db::ReadConnection&, Caller const&, std::string const& parent_id);
// The digest page built at `now`: "Parent not found" unless the id names a
// user of role "parent" the caller may read.
Result<ParentDigest> build_parent_digest(db::Connection&, Caller const&, std::string const& parent_id, TimePoint now);

// The digest page of any parent, for the batch runs, which reach every
// linked parent on the administrator's or the start-up pass's behalf:
// "Parent not found" unless the id names a user of role "parent".
Result<ParentDigest> render_parent_digest(db::Connection&, std::string const& parent_id, TimePoint now);

class CommandTable;
void register_parent_commands(CommandTable&);

} // namespace hv

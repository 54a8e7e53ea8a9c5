// Pupils' hand-ins of assignments with their attachments, and the teacher's
// listing and grading of them.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct GradeSubmissionInput;
struct SubmitAssignmentInput;

// One hand-in with its assignment's title. The attachment's name is the
// pupil's text, kept as data: whoever turns it into a file name on disk or
// in a download must strip path separators from it.
struct SubmissionRow {
    std::string id;
    std::string assignment_id;
    std::string assignment_title;
    std::string student_name;
    std::optional<std::string> student_id;
    std::string body;
    std::optional<std::string> file_name;
    std::optional<std::string> file_data; // standard base64, as handed in
    std::optional<double> points;
    std::optional<std::string> feedback;
    std::string status; // "submitted" or "graded"
    std::string submitted_at;
    std::optional<std::string> graded_at;
};
void write_json(json::Writer&, SubmissionRow const&);

// The largest attachment, in decoded bytes, and the longest base64 text of
// one: every face (the desktop, the pupil's own page, the class hub) bounds
// a hand-in by its text's length before a letter of it is read. The text
// may carry a line break (CR LF) after every 64 letters, as PEM writes it
// and more than MIME's 76 need.
inline constexpr std::size_t max_attachment_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t max_attachment_base64_length = (max_attachment_bytes + 2) / 3 * 4;
inline constexpr std::size_t max_attachment_text_length
    = max_attachment_base64_length + 2 * ((max_attachment_base64_length + 63) / 64);

// The number of bytes that standard base64 text decodes to, read strictly
// once every Unicode white space in it is removed (line breaks as MIME and
// PEM write them): groups of four letters of the standard alphabet, the last
// of them padded with one or two "=" when the bytes do not fill it, and
// nothing after the padding. None for any other text.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// The one road of every hand-in (desktop, the pupil's own page, the class
// hub); the caller holds the Database lock and has checked who hands in.
// Stores a new row under the trimmed name; with no `student_id` the name is
// matched to an actively enrolled pupil of the assignment's course (see
// `find_enrolled_pupil`). Refusals, in this order: "Student name is
// required", "File name and data are both required for attachments",
// "Attached file exceeds 2 MB limit" (by the text's length, white space
// included), "Invalid file encoding", "Attached file exceeds 2 MB limit" (by
// the bytes), "Enter text or attach a file", "Assignment not found".
Result<SubmissionRow> record_submission(db::Connection&, SubmitAssignmentInput const&,
    std::optional<std::string> const& student_id);
// The refusals of `record_submission` that need no database, in its order.
Result<Done> check_submission_input(SubmitAssignmentInput const&);

// The cores of every staff face; the caller holds the Database lock and has
// checked the role (administrators and teachers). An assignment, course or
// hand-in of another school is answered as a missing one is.
Result<SubmissionRow> submit_assignment(db::Connection&, Caller const&, SubmitAssignmentInput const&);
// Every hand-in of the course's assignments, newest first, attachments in full.
Result<std::vector<SubmissionRow>> list_submissions(db::Connection&, Caller const&, std::string const& course_id);
// Marks the hand-in graded and, when it belongs to a pupil account, stores
// the pupil's grade with it, both or neither. With rubric scores for an
// assignment that has a rubric the points are their sum: "Invalid rubric
// criterion", "Each rubric criterion may be scored only once", "Score for
// {name} must be between 0 and {max, one decimal}". "Submission not found".
Result<SubmissionRow> grade_submission(db::Connection&, Caller const&, GradeSubmissionInput const&);

class CommandTable;
void register_submission_commands(CommandTable&);

} // namespace hv

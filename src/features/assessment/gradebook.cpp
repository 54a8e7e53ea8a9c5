// Assignments, grades, the gradebook and its CSV export.
#include "features/assessment/gradebook.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/csv.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "base/uuid.h"
#include "features/assessment/records.h"
#include "features/assessment/rubrics.h"
#include "json/json.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unordered_map>
#include <utility>

#include <unistd.h>

namespace hv {

void write_json(json::Writer& w, AssignmentRow const& a)
{
    w.begin_object();
    json::field(w, "id", a.id);
    json::field(w, "course_id", a.course_id);
    json::field(w, "title", a.title);
    json::field(w, "description", a.description);
    json::field(w, "due_at", a.due_at);
    json::field(w, "max_points", a.max_points);
    json::field(w, "created_at", a.created_at);
    w.end_object();
}

static constexpr char const* assignment_columns = "SELECT id, course_id, title, description, due_at, max_points, created_at "
                                                  "FROM assignments WHERE course_id = ?1 ";

static std::optional<std::string> opt_text(db::RowCursor const& r, int i)
{
    if (r.is_null(i))
        return std::nullopt;
    return std::string(r.text(i));
}

// A number as `db::Row::opt_real` reads it: a text by its leading number.
static std::optional<double> opt_real(db::RowCursor const& r, int i)
{
    switch (r.type(i)) {
    case db::ColumnType::null:
        return std::nullopt;
    case db::ColumnType::integer:
    case db::ColumnType::real:
        return r.real(i);
    default:
        return std::strtod(std::string(r.text(i)).c_str(), nullptr);
    }
}

static Result<std::vector<AssignmentRow>> query_assignments(db::ReadConnection& conn, std::string const& course_id,
    std::string_view order)
{
    std::vector<AssignmentRow> assignments;
    HV_CHECK(conn.each_row(std::string(assignment_columns) + std::string(order), { course_id },
        [&](db::RowCursor const& r) -> Result<Done> {
            assignments.push_back({ std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)), opt_text(r, 3),
                opt_text(r, 4), opt_real(r, 5).value_or(0.0), std::string(r.text(6)) });
            return Done {};
        }));
    return assignments;
}

Result<std::vector<AssignmentRow>> list_assignments(db::Connection& conn, Caller const& caller,
    std::string const& course_id)
{
    HV_TRY(bool ours, in_school(conn, caller, SchoolObject::course, course_id));
    if (!ours)
        return std::vector<AssignmentRow> {};
    return query_assignments(conn, course_id, "ORDER BY created_at DESC");
}

Result<Done> check_assignment_title(CreateAssignmentInput const& input)
{
    if (trim(input.title).empty())
        return Error { "Title is required", ErrorKind::refused };
    return Done {};
}

Result<AssignmentRow> create_assignment(db::Connection& conn, Caller const& caller, CreateAssignmentInput const& input)
{
    HV_CHECK(check_assignment_title(input));
    auto title = trim(input.title);
    HV_CHECK(check_course_in_school(conn, caller, input.course_id, missing_reference));
    AssignmentRow row { new_uuid(), input.course_id, std::string(title), input.description, input.due_at,
        input.max_points > 0 ? input.max_points : 100.0, now_rfc3339() };
    HV_CHECK(conn.execute("INSERT INTO assignments (id, course_id, title, description, due_at, max_points, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { row.id, row.course_id, row.title, db::value_of(row.description), db::value_of(row.due_at), row.max_points,
            row.created_at }));
    return row;
}

Result<Done> write_grade(db::Connection& conn, GradeWrite const& grade)
{
    if (!grade.rubric_scores) {
        HV_CHECK(conn.execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                              "ON CONFLICT(assignment_id, student_id) DO UPDATE SET points = excluded.points, "
                              "feedback = excluded.feedback, graded_at = excluded.graded_at",
            { new_uuid(), grade.assignment_id, grade.student_id, db::value_of(grade.points), db::value_of(grade.feedback),
                grade.graded_at }));
        return Done {};
    }
    HV_CHECK(conn.execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at, "
                          "rubric_scores_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                          "ON CONFLICT(assignment_id, student_id) DO UPDATE SET points = excluded.points, "
                          "feedback = excluded.feedback, graded_at = excluded.graded_at, "
                          "rubric_scores_json = excluded.rubric_scores_json",
        { new_uuid(), grade.assignment_id, grade.student_id, db::value_of(grade.points), db::value_of(grade.feedback),
            grade.graded_at, db::value_of(*grade.rubric_scores) }));
    return Done {};
}

Result<Done> upsert_grade(db::Connection& conn, SaveGradeInput const& input)
{
    return write_grade(conn, { input.assignment_id, input.student_id, input.points, input.feedback, now_rfc3339(), {} });
}

namespace {

// The course's assignments (oldest first) and active pupils (by name).
struct Roster {
    std::vector<AssignmentRow> assignments;
    std::vector<GradebookPupil> pupils;
};

Result<std::string> course_title(db::ReadConnection& conn, std::string const& course_id)
{
    auto title = conn.query_row("SELECT title FROM courses WHERE id = ?1", { course_id });
    if (!title.ok())
        return title.failure();
    if (!title.value())
        return Error { "Course not found", ErrorKind::not_found };
    return title.value()->text(0);
}

Result<Roster> load_roster(db::ReadConnection& conn, std::string const& course_id)
{
    Roster roster;
    HV_TRY(roster.assignments, query_assignments(conn, course_id, "ORDER BY created_at ASC"));
    HV_TRY(auto pupils, course_roster(conn, course_id));
    roster.pupils.reserve(pupils.size());
    for (auto& pupil : pupils)
        roster.pupils.push_back({ std::move(pupil.id), std::move(pupil.name) });
    return roster;
}

// Finds the positions on the roster of a grade row's pupil and assignment.
// The grades come assignment by assignment, each in ascending order of the
// pupils' ids (the order of the index they are read through), so the last
// assignment and the pupil after the last are tried first; rows in any
// other order are found all the same. The finder looks into the roster,
// which stays as it is.
class CellFinder {
public:
    explicit CellFinder(Roster const& roster)
        : m_roster(roster)
        , m_last_assignment(roster.assignments.size())
    {
        m_assignment_at.reserve(roster.assignments.size());
        for (std::size_t i = 0; i < roster.assignments.size(); ++i)
            m_assignment_at.emplace(roster.assignments[i].id, i);
        m_pupils_by_id.reserve(roster.pupils.size());
        for (std::size_t i = 0; i < roster.pupils.size(); ++i)
            m_pupils_by_id.emplace_back(roster.pupils[i].student_id, i);
        // The first of a pupil enrolled twice, as a lookup by id finds it.
        std::stable_sort(m_pupils_by_id.begin(), m_pupils_by_id.end(),
            [](auto const& a, auto const& b) { return a.first < b.first; });
    }

    std::optional<std::size_t> assignment(std::string_view id) const
    {
        auto found = m_assignment_at.find(id);
        if (found == m_assignment_at.end())
            return std::nullopt;
        return found->second;
    }

    // None for a pupil who is not on the roster.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view student_id, std::string_view assignment_id)
    {
        if (m_last_assignment == m_roster.assignments.size() || m_roster.assignments[m_last_assignment].id != assignment_id) {
            auto found = assignment(assignment_id);
            if (!found)
                return std::nullopt;
            m_last_assignment = *found;
        }
        auto const& ids = m_pupils_by_id;
        if (m_next_pupil >= ids.size() || ids[m_next_pupil].first != student_id) {
            auto at = std::lower_bound(ids.begin(), ids.end(), student_id,
                [](auto const& entry, std::string_view id) { return entry.first < id; });
            m_next_pupil = std::size_t(at - ids.begin());
            if (at == ids.end() || at->first != student_id)
                return std::nullopt;
        }
        return std::pair { ids[m_next_pupil++].second, m_last_assignment };
    }

private:
    Roster const& m_roster;
    std::unordered_map<std::string_view, std::size_t> m_assignment_at;
    std::vector<std::pair<std::string_view, std::size_t>> m_pupils_by_id;
    std::size_t m_last_assignment;
    std::size_t m_next_pupil = 0;
};

// The grades of the course's assignments, of every pupil: the assignment's
// course decides, so a pupil's grades of other courses never show here.
constexpr char const* course_grades = "FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.course_id = ?1";

char* put(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A text column as a JSON string, or null.
char* put_text(char* out, db::RowCursor const& r, int i)
{
    if (r.is_null(i))
        return put(out, "null");
    return json::write_string(out, r.text(i));
}

std::size_t text_room(db::RowCursor const& r, int i)
{
    return r.is_null(i) ? 4 : json::string_room(r.text(i).size());
}


// Each cell opens with the same text for every pupil, written once:
//     "<id>":{"assignment_id":"<id>","points":
std::vector<std::string> cell_openings(std::vector<AssignmentRow> const& assignments, std::vector<std::size_t> const& by_id)
{
    std::vector<std::string> openings(by_id.size());
    for (std::size_t k = 0; k < by_id.size(); ++k) {
        auto const& id = assignments[by_id[k]].id;
        auto& opening = openings[k];
        json::append_string(opening, id);
        opening += ":{\"assignment_id\":";
        json::append_string(opening, id);
        opening += ",\"points\":";
    }
    return openings;
}

// The positions of the assignments in ascending byte order of their ids.
std::vector<std::size_t> order_by_id(std::vector<AssignmentRow> const& assignments)
{
    std::vector<std::size_t> by_id(assignments.size());
    for (std::size_t i = 0; i < by_id.size(); ++i)
        by_id[i] = i;
    std::sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) { return assignments[a].id < assignments[b].id; });
    return by_id;
}

// The bytes of one pupil's grades, braces and commas included.
std::size_t grades_bytes(std::span<std::uint32_t const> cells, std::vector<std::string> const& openings, CellTexts const& texts)
{
    std::size_t bytes = 1;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (cells[k] != CellTexts::none)
            bytes += 1 + openings[k].size() + texts.at(cells[k]).size();
    }
    return std::max<std::size_t>(bytes, 2);
}

// One pupil with the grades it has, `cells` in the order of `openings`.
void write_pupil(json::Writer& w, GradebookPupil const& pupil, std::span<std::uint32_t const> cells,
    std::vector<std::string> const& openings, CellTexts const& texts, std::size_t bytes)
{
    w.begin_object();
    json::field(w, "student_id", pupil.student_id);
    json::field(w, "student_name", pupil.student_name);
    w.key("grades");
    w.raw_value([&](std::string& out) {
        auto at = out.size();
        out.resize(at + bytes);
        char* t = out.data() + at;
        *t++ = '{';
        bool first = true;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (cells[k] == CellTexts::none)
                continue;
            if (!first)
                *t++ = ',';
            first = false;
            t = put(t, openings[k]);
            t = put(t, texts.at(cells[k]));
        }
        *t = '}';
    });
    w.end_object();
}

} // namespace

char* CellTexts::room(std::size_t bytes)
{
    constexpr std::size_t block_bytes = std::size_t(1) << 20;
    if (bytes > m_room - m_used) {
        m_room = std::max(block_bytes, bytes);
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_room));
        m_used = 0;
    }
    return m_blocks.back().get() + m_used;
}

std::uint32_t CellTexts::keep(char const* end)
{
    char const* begin = m_blocks.back().get() + m_used;
    m_kept.emplace_back(begin, std::size_t(end - begin));
    m_used += std::size_t(end - begin);
    return static_cast<std::uint32_t>(m_kept.size() - 1);
}

namespace {

constexpr std::string_view feedback_key = ",\"feedback\":";
constexpr std::string_view graded_at_key = ",\"graded_at\":";

// A grade as the reply writes it after its assignment's opening, from the
// row's points, feedback and graded_at at `first`, `first + 1`, `first + 2`:
// the most it can take, and the text written at `out`, up to the end
// returned.
std::size_t grade_text_room(db::RowCursor const& r, int first)
{
    return json::float_room + feedback_key.size() + graded_at_key.size() + 1 + text_room(r, first + 1)
        + text_room(r, first + 2);
}

char* put_grade_text(char* out, db::RowCursor const& r, int first)
{
    auto points = opt_real(r, first);
    char* end = points ? json::write_float(out, *points) : put(out, "null");
    end = put(end, feedback_key);
    end = put_text(end, r, first + 1);
    end = put(end, graded_at_key);
    end = put_text(end, r, first + 2);
    *end++ = '}';
    return end;
}

std::uint32_t keep_grade_text(CellTexts& texts, db::RowCursor const& r, int first)
{
    return texts.keep(put_grade_text(texts.room(grade_text_room(r, first)), r, first));
}

// Reads all of `bytes` from `fd` at `offset`.
Result<Done> read_whole_at(int fd, std::uint64_t offset, std::span<char> bytes)
{
    while (!bytes.empty()) {
        auto got = ::pread(fd, bytes.data(), bytes.size(), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Error { std::string("Failed to read the gradebook's scratch file: ")
                    + (got < 0 ? std::strerror(errno) : "it ended early"),
                ErrorKind::internal };
        bytes = bytes.subspan(std::size_t(got));
        offset += std::uint64_t(got);
    }
    return Done {};
}

// The grades of a gradebook, put aside by blocks of pupils as they are read
// in the order they are stored, for the blocks to be written one after the
// other. Read pupil by pupil instead, each grade of a large course would be
// fetched from a page of the database of its own.
//
// A block has about `block_cells` cells. Its grades wait in memory; where
// there is more than one block, whatever passes `chunk_bytes` goes on to a
// scratch file in `directory`, in chunks of whole records, each record the
// pupil's position, the cell's and the text's size before the text.
class GradeSpill {
public:
    static constexpr std::size_t block_cells = 8192;
    static constexpr std::size_t chunk_bytes = std::size_t(16) << 10;

    GradeSpill(std::size_t pupils, std::size_t width, std::string const& directory)
        : m_block_pupils(std::max<std::size_t>(1, block_cells / std::max<std::size_t>(width, 1)))
        , m_blocks((pupils + m_block_pupils - 1) / m_block_pupils)
        , m_directory(directory)
    {
    }
    std::size_t block_pupils() const { return m_block_pupils; }
    std::size_t blocks() const { return m_blocks.size(); }

    // Puts aside the grade of the row (its columns from `first`) for the
    // pupil at `pupil` and the cell at `cell`.
    Result<Done> add(std::size_t pupil, std::size_t cell, db::RowCursor const& r, int first)
    {
        auto& block = m_blocks[pupil / m_block_pupils];
        auto& pending = block.pending;
        // Room for a chunk from the start, rather than growing to it.
        if (m_blocks.size() > 1 && pending.capacity() == 0)
            pending.reserve(chunk_bytes + chunk_bytes / 4);
        auto at = pending.size();
        pending.resize(at + sizeof(Head) + grade_text_room(r, first));
        char* text = pending.data() + at + sizeof(Head);
        auto size = std::size_t(put_grade_text(text, r, first) - text);
        Head head { std::uint32_t(pupil), std::uint32_t(cell), std::uint32_t(size) };
        std::memcpy(pending.data() + at, &head, sizeof head);
        pending.resize(at + sizeof head + size);
        if (m_blocks.size() > 1 && pending.size() >= chunk_bytes)
            return put_away(block);
        return Done {};
    }

    // Hands each grade of the block at `number` to `take(pupil, cell, text)`
    // and forgets them.
    template <typename F>
    Result<Done> each_in(std::size_t number, F take)
    {
        auto& block = m_blocks[number];
        std::vector<char> chunk;
        for (auto [offset, size] : block.chunks) {
            chunk.resize(size);
            HV_CHECK(read_whole_at(m_file->descriptor(), offset, chunk));
            each_record(chunk, take);
        }
        each_record(block.pending, take);
        block = {};
        return Done {};
    }

private:
    struct Head {
        std::uint32_t pupil;
        std::uint32_t cell;
        std::uint32_t size;
    };
    struct Block {
        std::vector<char> pending;
        // Where the block's records put away lie in the file, and their size.
        std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
    };

    template <typename F>
    static void each_record(std::span<char const> records, F& take)
    {
        while (!records.empty()) {
            Head head;
            std::memcpy(&head, records.data(), sizeof head);
            take(std::size_t(head.pupil), std::size_t(head.cell), std::string_view(records.data() + sizeof head, head.size));
            records = records.subspan(sizeof head + head.size);
        }
    }

    Result<Done> put_away(Block& block)
    {
        if (!m_file) {
            HV_TRY(auto file, TempFile::create("halvorn-grades-", m_directory));
            m_file.emplace(std::move(file));
        }
        HV_CHECK(write_whole(m_file->descriptor(), { block.pending.data(), block.pending.size() }));
        block.chunks.emplace_back(m_end, block.pending.size());
        m_end += block.pending.size();
        block.pending.clear();
        return Done {};
    }

    std::size_t m_block_pupils;
    std::vector<Block> m_blocks;
    std::string const& m_directory;
    // Made when the first chunk is put away, removed with the spill.
    std::optional<TempFile> m_file;
    std::uint64_t m_end = 0;
};

} // namespace

void CellTexts::clear()
{
    // A lone block stays for the next texts: one pupil's fit in it.
    if (m_blocks.size() > 1) {
        m_blocks.clear();
        m_room = 0;
    }
    m_kept.clear();
    m_used = 0;
}

Result<Gradebook> load_gradebook(db::Connection& conn, std::string const& course_id)
{
    HV_TRY(auto title, course_title(conn, course_id));
    HV_TRY(auto roster, load_roster(conn, course_id));
    Gradebook book { course_id, std::move(title), {}, {}, {}, {}, {} };
    auto const width = roster.assignments.size();
    book.by_id = order_by_id(roster.assignments);
    std::vector<std::size_t> column(width);
    for (std::size_t k = 0; k < width; ++k)
        column[book.by_id[k]] = k;

    book.cells.assign(roster.pupils.size() * width, CellTexts::none);
    CellFinder finder(roster);
    // Each grade is written as the reply will hold it as it is stepped:
    // the reply then copies it whole.
    HV_CHECK(conn.each_row(std::string("SELECT g.student_id, g.assignment_id, g.points, g.feedback, g.graded_at ") + course_grades,
        { course_id }, [&](db::RowCursor const& r) -> Result<Done> {
            auto at = finder.find(r.text(0), r.text(1));
            if (!at)
                return Done {};
            book.cells[at->first * width + column[at->second]] = keep_grade_text(book.texts, r, 2);
            return Done {};
        }));
    book.assignments = std::move(roster.assignments);
    book.students = std::move(roster.pupils);
    return book;
}

void write_json(json::Writer& w, Gradebook const& book)
{
    // A pupil's grades are keyed in ascending byte order of the assignment
    // ids.
    auto const& assignments = book.assignments;
    auto const width = assignments.size();
    auto openings = cell_openings(assignments, book.by_id);
    auto cells_of = [&](std::size_t p) { return std::span<std::uint32_t const>(book.cells).subspan(p * width, width); };
    std::vector<std::size_t> pupil_bytes(book.students.size());
    for (std::size_t p = 0; p < pupil_bytes.size(); ++p)
        pupil_bytes[p] = grades_bytes(cells_of(p), openings, book.texts);

    // The whole reply in one buffer: texts may need escapes, hence the room
    // beyond their size.
    auto room = [](std::size_t text) { return text + text / 8 + 2; };
    std::size_t size = 96 + room(book.course_id.size()) + room(book.course_title.size());
    for (auto const& a : assignments) {
        size += 128 + room(a.id.size()) + room(a.course_id.size()) + room(a.title.size())
            + room(a.description.value_or("").size()) + room(a.due_at.value_or("").size()) + room(a.created_at.size());
    }
    for (std::size_t p = 0; p < book.students.size(); ++p) {
        auto const& pupil = book.students[p];
        size += 48 + room(pupil.student_id.size()) + room(pupil.student_name.size()) + pupil_bytes[p];
    }
    w.reserve(w.text().size() + size);

    w.begin_object();
    json::field(w, "course_id", book.course_id);
    json::field(w, "course_title", book.course_title);
    json::field(w, "assignments", assignments);
    w.key("students");
    w.begin_array();
    for (std::size_t p = 0; p < book.students.size(); ++p)
        write_pupil(w, book.students[p], cells_of(p), openings, book.texts, pupil_bytes[p]);
    w.end_array();
    w.end_object();
}

Result<Done> write_gradebook(db::ReadConnection& conn, std::string const& course_id, std::string const& scratch_dir,
    json::Writer& w, json::PieceSink const& send)
{
    HV_TRY(auto title, course_title(conn, course_id));
    HV_TRY(auto roster, load_roster(conn, course_id));
    auto const& assignments = roster.assignments;
    auto const width = assignments.size();
    auto by_id = order_by_id(assignments);
    std::vector<std::size_t> column(width);
    for (std::size_t k = 0; k < width; ++k)
        column[by_id[k]] = k;
    auto openings = cell_openings(assignments, by_id);

    // The course's grades in the order they are stored, put aside by blocks
    // of pupils.
    GradeSpill spill(roster.pupils.size(), width, scratch_dir);
    {
        CellFinder finder(roster);
        HV_CHECK(conn.each_row(std::string("SELECT g.student_id, g.assignment_id, g.points, g.feedback, g.graded_at ")
                + course_grades,
            { course_id }, [&](db::RowCursor const& r) -> Result<Done> {
                auto at = finder.find(r.text(0), r.text(1));
                if (!at)
                    return Done {};
                return spill.add(at->first, column[at->second], r, 2);
            }));
    }

    w.begin_object();
    json::field(w, "course_id", course_id);
    json::field(w, "course_title", title);
    json::field(w, "assignments", assignments);
    w.key("students");
    w.begin_array();
    auto const block_pupils = spill.block_pupils();
    std::vector<std::uint32_t> cells;
    CellTexts texts;
    for (std::size_t block = 0; block < spill.blocks(); ++block) {
        auto const first = block * block_pupils;
        auto const count = std::min(block_pupils, roster.pupils.size() - first);
        cells.assign(count * width, CellTexts::none);
        texts.clear();
        HV_CHECK(spill.each_in(block, [&](std::size_t pupil, std::size_t cell, std::string_view text) {
            char* out = texts.room(text.size());
            std::memcpy(out, text.data(), text.size());
            cells[(pupil - first) * width + cell] = texts.keep(out + text.size());
        }));
        for (std::size_t p = 0; p < count; ++p) {
            auto pupil_cells = std::span<std::uint32_t const>(cells).subspan(p * width, width);
            write_pupil(w, roster.pupils[first + p], pupil_cells, openings, texts,
                grades_bytes(pupil_cells, openings, texts));
            HV_CHECK(json::hand_on(w, send));
        }
    }
    w.end_array();
    w.end_object();
    return json::hand_on(w, send, true);
}

Result<Done> save_grade(db::Connection& conn, Caller const& caller, SaveGradeInput const& input)
{
    HV_CHECK(check_assignment_in_school(conn, caller, input.assignment_id, missing_reference));
    HV_CHECK(check_user_in_school(conn, caller, input.student_id, missing_reference));
    return upsert_grade(conn, input);
}

Result<Gradebook> get_gradebook(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_CHECK(check_course_in_school(conn, caller, course_id));
    return load_gradebook(conn, course_id);
}

Result<Done> write_course_gradebook(db::ReadConnection& conn, Caller const& caller, std::string const& course_id,
    std::string const& scratch_dir, json::Writer& w, json::PieceSink const& send)
{
    HV_CHECK(check_course_in_school(conn, caller, course_id));
    return write_gradebook(conn, course_id, scratch_dir, w, send);
}

Result<GradebookSheet> load_gradebook_sheet(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_CHECK(check_course_in_school(conn, caller, course_id));
    HV_CHECK(course_title(conn, course_id));
    HV_TRY(auto roster, load_roster(conn, course_id));
    auto const& assignments = roster.assignments;
    CellFinder finder(roster);

    // Criteria that do not read give a rubric without criteria.
    std::vector<std::vector<RubricCriterion>> criteria(assignments.size());
    HV_CHECK(conn.each_row("SELECT r.assignment_id, r.criteria_json FROM assignment_rubrics r "
                           "JOIN assignments a ON a.id = r.assignment_id WHERE a.course_id = ?1",
        { course_id }, [&](db::RowCursor const& r) -> Result<Done> {
            if (auto at = finder.assignment(r.text(0)))
                criteria[*at] = read_rubric_criteria(std::string(r.text(1))).value_or(std::vector<RubricCriterion> {});
            return Done {};
        }));

    GradebookSheet sheet;
    std::vector<std::size_t> first_column(assignments.size());
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        first_column[i] = sheet.labels.size();
        sheet.labels.push_back(assignments[i].title);
        for (auto const& criterion : criteria[i])
            sheet.labels.push_back(assignments[i].title + " / " + criterion.name);
    }
    auto const width = sheet.labels.size();
    sheet.names.reserve(roster.pupils.size());
    for (auto const& pupil : roster.pupils)
        sheet.names.push_back(pupil.student_name);
    sheet.cells.resize(roster.pupils.size() * width);

    std::vector<CriterionPoints> scores;
    HV_CHECK(conn.each_row(std::string("SELECT g.student_id, g.assignment_id, g.points, g.rubric_scores_json ") + course_grades,
        { course_id }, [&](db::RowCursor const& r) -> Result<Done> {
            auto at = finder.find(r.text(0), r.text(1));
            if (!at)
                return Done {};
            auto* line = sheet.cells.data() + at->first * width + first_column[at->second];
            line[0] = opt_real(r, 2);
            // A criterion's cell shows the first stored score with its id.
            auto const& rubric = criteria[at->second];
            if (rubric.empty() || !read_rubric_scores(r.text(3), rubric, scores))
                return Done {};
            for (auto const& score : scores) {
                for (auto k = score.criterion; k < rubric.size(); ++k) {
                    if (rubric[k].id == rubric[score.criterion].id && !line[1 + k])
                        line[1 + k] = score.points;
                }
            }
            return Done {};
        }));
    return sheet;
}

std::string gradebook_csv_text(GradebookSheet const& sheet)
{
    std::vector<std::string> labels;
    labels.reserve(sheet.labels.size());
    std::size_t size = 7;
    for (auto const& label : sheet.labels) {
        labels.push_back(csv_field(label));
        size += 1 + labels.back().size();
    }
    std::vector<std::string> names;
    names.reserve(sheet.names.size());
    for (auto const& name : sheet.names) {
        names.push_back(csv_field(name));
        size += 1 + names.back().size() + sheet.labels.size();
    }
    // Most points are short: a few digits and a decimal point.
    for (auto const& cell : sheet.cells)
        size += cell ? 6 : 0;

    std::string csv;
    csv.reserve(size);
    csv += "Student";
    for (auto const& label : labels) {
        csv += ',';
        csv += label;
    }
    auto const width = sheet.labels.size();
    for (std::size_t p = 0; p < names.size(); ++p) {
        csv += '\n';
        csv += names[p];
        for (std::size_t c = 0; c < width; ++c) {
            csv += ',';
            if (auto const& cell = sheet.cells[p * width + c])
                csv += plain_number_text(*cell);
        }
    }
    return csv;
}

void write_json(json::Writer& w, GradebookCsv const& csv)
{
    // Each line feed and quote takes one byte more as an escape.
    w.reserve(w.text().size() + csv.text.size() + csv.text.size() / 8 + 2);
    w.string(csv.text);
}

// The assignments, grades and gradebook pages are for administrators and
// teachers.
static Result<std::vector<AssignmentRow>> list_assignments_command(AppState& app, std::string const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_assignments, course_id);
}

static Result<AssignmentRow> create_assignment_command(AppState& app, CreateAssignmentInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_CHECK(check_assignment_title(input));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return create_assignment(db.conn(), caller, input);
}

static Result<Done> save_grade_command(AppState& app, SaveGradeInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, save_grade, input);
}

// Both read under the lock and write their reply after it: the gradebook is
// written once the body has returned.
static Result<Gradebook> get_gradebook_command(AppState& app, std::string const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, get_gradebook, course_id);
}

static Result<GradebookCsv> export_gradebook_csv_command(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    HV_TRY(auto sheet, load_gradebook_sheet(db.conn(), caller, course_id));
    db.unlock();
    return GradebookCsv { gradebook_csv_text(sheet) };
}

void register_gradebook_commands(CommandTable& t)
{
    t.add("list_assignments", list_assignments_command, arg<std::string>("courseId"));
    t.add("create_assignment", create_assignment_command, arg<CreateAssignmentInput>("input"));
    t.add("save_grade", save_grade_command, arg<SaveGradeInput>("input"));
    t.add("get_gradebook", get_gradebook_command, arg<std::string>("courseId"));
    t.add("export_gradebook_csv", export_gradebook_csv_command, arg<std::string>("courseId"));
}

} // namespace hv

// Rubrics: their stored forms, their loading and saving, and the display of
// a grade's criterion points.
#include "features/assessment/rubrics.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "features/assessment/records.h"
#include "json/json.h"
#include "json/reader.h"
#include "records/record_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace hv {

// Moves rubrics between the assignment_rubrics table, their JSON text and the structs, and matches
// stored scores to criteria by id. A save runs normalise_criteria and criteria_to_json first, then
// one transaction that writes the rubric row and the assignment's maximum; a load goes back
// through read_rubric_criteria. Stored scores have two readers: parse_rubric_scores keeps the
// criterion ids, while read_rubric_scores scans the text in one pass and gives positions in a
// criteria list. A change to the stored form of scores has to be made in the writer and in both
// readers.
void write_json(json::Writer& w, RubricCriterion const& c)
{
    w.begin_object();
    // These keys are also the stored form, since criteria_to_json writes through here and
    // read_rubric_criteria looks up the same names. Renaming id, name or max_points here alone
    // would make newly saved rubrics load without criteria.
    json::field(w, "id", c.id);
    json::field(w, "name", c.name);
    json::field(w, "description", c.description);
    json::field(w, "max_points", c.max_points);
    w.end_object();
}

void write_json(json::Writer& w, AssignmentRubric const& r)
{
    w.begin_object();
    json::field(w, "assignment_id", r.assignment_id);
    json::field(w, "criteria", r.criteria);
    json::field(w, "updated_at", r.updated_at);
    w.end_object();
}

void write_json(json::Writer& w, RubricScoreDetail const& d)
{
    w.begin_object();
    json::field(w, "criterion_id", d.criterion_id);
    json::field(w, "name", d.name);
    json::field(w, "max_points", d.max_points);
    json::field(w, "points", d.points);
    w.end_object();
}

// An empty list gives an empty array, not an empty text; build_rubric_score_details then finds no
// match in it and answers none.
std::string rubric_scores_to_json(std::vector<RubricScoreInput> const& scores)
{
    json::Writer w;
    w.begin_array();
    for (auto const& s : scores) {
        w.begin_object();
        json::field(w, "criterion_id", s.criterion_id);
        json::field(w, "points", s.points);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

Result<std::vector<RubricScoreInput>> parse_rubric_scores(std::string const& text)
{
    HV_TRY(auto value, json::parse(text));
    return read_value<std::vector<RubricScoreInput>>(value);
}

namespace {

using Next = json::Reader::Next;

// The first match wins, and the size of the list stands for no match: with ids a, b, a the id "a"
// gives 0 and "x" gives 3. A caller must compare the result with the size before indexing with it.
std::size_t criterion_with_id(std::span<RubricCriterion const> criteria, std::string_view id)
{
    for (std::size_t i = 0; i < criteria.size(); ++i) {
        if (criteria[i].id == id)
            return i;
    }
    return criteria.size();
}

// A score written as an object: both fields present, a repeated one taken
// by its last value; other members are read whole and passed over.
bool read_score_object(json::Reader& r, std::span<RubricCriterion const> criteria, json::Value& scratch,
    CriterionPoints& out)
{
    // The leave below pairs with this enter on the successful path only; after a refusal the
    // reader is abandoned, so nothing has to be unwound.
    if (!r.enter())
        return false;
    r.take();
    bool has_id = false;
    bool has_points = false;
    bool first = true;
    for (;;) {
        auto next = r.next_key(first);
        if (next == Next::failed)
            return false;
        if (next == Next::end)
            break;
        std::string_view key;
        if (!r.read_string(key))
            return false;
        bool is_id = key == "criterion_id";
        bool is_points = !is_id && key == "points";
        if (!r.expect_colon())
            return false;
        // A string id is resolved to its position at once, without building a value for it. A
        // repeated key simply overwrites the earlier position.
        if (is_id && r.peek_past_whitespace() == '"') {
            std::string_view id;
            if (!r.read_string(id))
                return false;
            out.criterion = criterion_with_id(criteria, id);
            has_id = true;
            continue;
        }
        if (!r.read_value(scratch))
            return false;
        // Only an id that is not a string gets here. It cancels an earlier good one, because the
        // last value counts: "a" followed by 1 leaves the score without an id.
        if (is_id)
            has_id = false;
        if (is_points) {
            // The flag follows the latest value in both directions, so 4 followed by a text
            // refuses the score, while a text followed by 4 is read as 4.
            has_points = scratch.is_number();
            if (has_points)
                out.points = scratch.get<double>();
        }
    }
    if (!r.end_object())
        return false;
    r.leave();
    return has_id && has_points;
}

// A score written by position: exactly [criterion id, points].
bool read_score_pair(json::Reader& r, std::span<RubricCriterion const> criteria, json::Value& scratch,
    CriterionPoints& out)
{
    if (!r.enter())
        return false;
    r.take();
    bool first = true;
    // The opening quote is tested before the read, so an empty array or an id of another type is
    // refused here.
    if (r.next_element(first) != Next::item || r.peek() != '"')
        return false;
    std::string_view id;
    if (!r.read_string(id))
        return false;
    out.criterion = criterion_with_id(criteria, id);
    if (r.next_element(first) != Next::item || !r.read_value(scratch) || !scratch.is_number())
        return false;
    out.points = scratch.get<double>();
    // The array must end after the second element: ["a", 4] is read, ["a", 4, 1] is refused.
    if (r.next_element(first) != Next::end || !r.end_array())
        return false;
    r.leave();
    return true;
}

} // namespace

// An id that names no criterion is no refusal; it is kept with the position criteria.size(). With
// criteria a and b, the scores b: 4 and x: 1 give the positions 1 and 2. On false, `out` may
// already hold the scores read before the refusal.
bool read_rubric_scores(std::string_view text, std::span<RubricCriterion const> criteria,
    std::vector<CriterionPoints>& out)
{
    out.clear();
    json::Reader r(text);
    // Any refusal refuses the whole text, so the first one found ends the
    // reading, whatever the rest holds.
    if (r.begin() != '[' || !r.enter())
        return false;
    r.take();
    // One value is reused for all scores, as its content matters only until the next read.
    json::Value scratch;
    bool first = true;
    for (;;) {
        auto next = r.next_element(first);
        if (next == Next::failed)
            return false;
        if (next == Next::end)
            break;
        // A fresh score for each element, so nothing carries over from the one before.
        CriterionPoints score;
        int c = r.peek();
        bool read = c == '{' ? read_score_object(r, criteria, scratch, score)
            : c == '['       ? read_score_pair(r, criteria, scratch, score)
                             : false;
        if (!read)
            return false;
        out.push_back(score);
    }
    if (!r.end_array())
        return false;
    r.leave();
    return r.finish();
}

// Needs id, name and max_points of the right type in each item and passes over members it does not
// know. An empty array is a valid, empty list, which differs from the none given for unreadable
// text.
std::optional<std::vector<RubricCriterion>> read_rubric_criteria(std::string const& text)
{
    auto value = json::parse(text);
    if (!value.ok() || !value->is_array())
        return std::nullopt;
    std::vector<RubricCriterion> criteria;
    criteria.reserve(value->size());
    for (auto const& item : *value) {
        if (!item.is_object())
            return std::nullopt;
        auto id = item.find("id");
        auto name = item.find("name");
        auto max_points = item.find("max_points");
        if (id == item.end() || !id->is_string() || name == item.end() || !name->is_string()
            || max_points == item.end() || !max_points->is_number())
            return std::nullopt;
        RubricCriterion criterion { id->get<std::string>(), name->get<std::string>(), std::nullopt,
            max_points->get<double>() };
        // A null description counts as absent; one of any other type than text refuses the whole
        // rubric.
        if (auto description = item.find("description"); description != item.end() && !description->is_null()) {
            if (!description->is_string())
                return std::nullopt;
            criterion.description = description->get<std::string>();
        }
        criteria.push_back(std::move(criterion));
    }
    return criteria;
}

static std::string criteria_to_json(std::vector<RubricCriterion> const& criteria)
{
    json::Writer w;
    write_json(w, criteria);
    return w.take();
}

Result<std::optional<AssignmentRubric>> load_assignment_rubric(db::ReadConnection& conn, std::string const& assignment_id)
{
    HV_TRY(auto row, conn.query_row("SELECT assignment_id, criteria_json, updated_at FROM assignment_rubrics "
                                    "WHERE assignment_id = ?1",
                         { assignment_id }));
    if (!row)
        return std::optional<AssignmentRubric> {};
    // The column numbers follow the order of the SELECT above. When the criteria do not read, the
    // empty list means that score details find no match and that grading refuses each score sent
    // as an invalid criterion.
    AssignmentRubric rubric { row->text(0), read_rubric_criteria(row->text(1)).value_or(std::vector<RubricCriterion> {}),
        row->text(2) };
    return std::optional<AssignmentRubric> { std::move(rubric) };
}

Result<std::optional<std::vector<RubricScoreDetail>>> build_rubric_score_details(db::ReadConnection& conn,
    std::string const& assignment_id, std::optional<std::string> const& rubric_scores_json)
{
    using Details = std::optional<std::vector<RubricScoreDetail>>;
    if (!rubric_scores_json || rubric_scores_json->empty())
        return Details {};
    // The scores are parsed before the rubric is looked up, so unreadable scores fail even where
    // the assignment has no rubric.
    HV_TRY(auto scores, parse_rubric_scores(*rubric_scores_json));
    HV_TRY(auto rubric, load_assignment_rubric(conn, assignment_id));
    if (!rubric)
        return Details {};
    std::vector<RubricScoreDetail> details;
    for (auto const& score : scores) {
        for (auto const& criterion : rubric->criteria) {
            if (criterion.id != score.criterion_id)
                continue;
            // Name and maximum come from the rubric as it stands, the points from the grade. If a
            // maximum was lowered from 10 to 5 after grading, a stored 8 is shown beside 5.
            details.push_back({ criterion.id, criterion.name, criterion.max_points, score.points });
            break;
        }
    }
    if (details.empty())
        return Details {};
    return Details { std::move(details) };
}

Result<std::optional<AssignmentRubric>> get_assignment_rubric(db::Connection& conn, Caller const& caller,
    std::string const& assignment_id)
{
    // Another school's assignment has no rubric here, as a missing one has none.
    HV_TRY(bool ours, in_school(conn, caller, SchoolObject::assignment, assignment_id));
    if (!ours)
        return std::optional<AssignmentRubric> {};
    return load_assignment_rubric(conn, assignment_id);
}

// The criteria as they are stored, and their total, or the first refusal.
static Result<std::pair<std::vector<RubricCriterion>, double>> normalise_criteria(
    std::vector<RubricCriterionInput> const& inputs)
{
    if (inputs.empty())
        return Error { "Add at least one rubric criterion", ErrorKind::refused };
    std::vector<RubricCriterion> criteria;
    criteria.reserve(inputs.size());
    double total = 0;
    for (auto const& input : inputs) {
        auto name = trim(input.name);
        if (name.empty())
            return Error { "Each criterion needs a name", ErrorKind::refused };
        // Written as a negation so that a value that is not a number is refused too; a plain "<=
        // 0" would let it through.
        if (!(input.max_points > 0))
            return Error { "Criterion points must be greater than zero", ErrorKind::refused };
        // Single values can pass the test above and still overflow together: two criteria of 1e308
        // each add up to infinity, which is refused after the loop.
        total += input.max_points;
        std::optional<std::string> description;
        // A blank description is dropped, but any other is stored untrimmed, unlike the name.
        if (input.description && !trim(*input.description).empty())
            description = input.description;
        // An id that was sent is kept, because stored grades refer to criteria by it. A criterion
        // sent back without its id gets a new one, and older scores no longer match it.
        criteria.push_back({ input.id ? *input.id : new_uuid(), std::string(name), std::move(description), input.max_points });
    }
    // The total becomes the assignment's maximum: beyond the largest double
    // it would be stored as infinity, which no backup document can carry.
    if (!std::isfinite(total))
        return Error { "The criterion points add up to more than can be stored", ErrorKind::refused };
    return std::pair { std::move(criteria), total };
}

// Runs the same code as the save and throws the result away, new ids included, so both refuse the
// same input with the same text.
Result<Done> check_rubric_criteria(SaveAssignmentRubricInput const& input)
{
    HV_CHECK(normalise_criteria(input.criteria));
    return Done {};
}

Result<AssignmentRubric> save_assignment_rubric(db::Connection& conn, Caller const& caller,
    SaveAssignmentRubricInput const& input)
{
    HV_TRY(auto normalised, normalise_criteria(input.criteria));
    // A reference into the pair: the next line moves the criteria out, so from there on they are
    // read through `rubric`, while `total` stays usable.
    auto& [criteria, total] = normalised;
    AssignmentRubric rubric { input.assignment_id, std::move(criteria), now_rfc3339() };
    auto criteria_json = criteria_to_json(rubric.criteria);

    // The rubric and the assignment's maximum change together: a maximum that
    // is not the sum of the stored criteria would misstate every grade.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        // Checked inside the transaction and before the first write, so a refused assignment
        // leaves both tables unchanged.
        HV_CHECK(check_assignment_in_school(conn, caller, input.assignment_id));
        HV_CHECK(conn.execute("INSERT INTO assignment_rubrics (assignment_id, criteria_json, updated_at) "
                              "VALUES (?1, ?2, ?3) ON CONFLICT(assignment_id) DO UPDATE SET "
                              "criteria_json = excluded.criteria_json, updated_at = excluded.updated_at",
            { input.assignment_id, criteria_json, rubric.updated_at }));
        HV_CHECK(conn.execute("UPDATE assignments SET max_points = ?1 WHERE id = ?2", { total, input.assignment_id }));
        return Done {};
    }));
    // Built from the same values that were written, so it is returned without reading the row
    // back.
    return rubric;
}

// Rubrics are edited beside the assignments, by administrators and teachers.
static Result<std::optional<AssignmentRubric>> get_assignment_rubric_command(AppState& app, std::string const& assignment_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, get_assignment_rubric, assignment_id);
}

// The order matters: role, then criteria, then the lock, so a refused input never waits for the
// database. The caller is made from the locked connection and therefore comes after it; the save
// itself checks the school.
static Result<AssignmentRubric> save_assignment_rubric_command(AppState& app, SaveAssignmentRubricInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_CHECK(check_rubric_criteria(input));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return save_assignment_rubric(db.conn(), caller, input);
}

// The command names and argument keys are what the calling side sends, so a change here needs the
// same change there.
void register_rubric_commands(CommandTable& t)
{
    t.add("get_assignment_rubric", get_assignment_rubric_command, arg<std::string>("assignmentId"));
    t.add("save_assignment_rubric", save_assignment_rubric_command, arg<SaveAssignmentRubricInput>("input"));
}

} // namespace hv

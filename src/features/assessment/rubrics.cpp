// Rubrics: their stored forms, their loading and saving, and the display of
// a grade's criterion points.
#include "features/assessment/rubrics.h"

#include "app/app_state.h"
#include "app/school_scope.h"
#include "json/json.h"
#include "app/command_table.h"
#include "base/primitives.h"
#include "records/record_reader.h"
#include "features/assessment/records.h"

#include <cmath>

namespace hv {

void write_json(json::Writer& w, RubricCriterion const& c)
{
    w.begin_object();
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

// The stored criteria as a whole, or none when any part of them is not a
// criterion: a rubric is never half read.
static std::optional<std::vector<RubricCriterion>> read_criteria(std::string const& text)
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

Result<std::optional<AssignmentRubric>> load_assignment_rubric(db::Connection& conn, std::string const& assignment_id)
{
    HV_TRY(auto row, conn.query_row("SELECT assignment_id, criteria_json, updated_at FROM assignment_rubrics "
                                    "WHERE assignment_id = ?1",
                         { assignment_id }));
    if (!row)
        return std::optional<AssignmentRubric> {};
    AssignmentRubric rubric { row->text(0), read_criteria(row->text(1)).value_or(std::vector<RubricCriterion> {}),
        row->text(2) };
    return std::optional<AssignmentRubric> { std::move(rubric) };
}

Result<std::optional<std::vector<RubricScoreDetail>>> build_rubric_score_details(db::Connection& conn,
    std::string const& assignment_id, std::optional<std::string> const& rubric_scores_json)
{
    using Details = std::optional<std::vector<RubricScoreDetail>>;
    if (!rubric_scores_json || rubric_scores_json->empty())
        return Details {};
    HV_TRY(auto scores, parse_rubric_scores(*rubric_scores_json));
    HV_TRY(auto rubric, load_assignment_rubric(conn, assignment_id));
    if (!rubric)
        return Details {};
    std::vector<RubricScoreDetail> details;
    for (auto const& score : scores) {
        for (auto const& criterion : rubric->criteria) {
            if (criterion.id != score.criterion_id)
                continue;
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
        return Error { "Add at least one rubric criterion" };
    std::vector<RubricCriterion> criteria;
    criteria.reserve(inputs.size());
    double total = 0;
    for (auto const& input : inputs) {
        auto name = trim(input.name);
        if (name.empty())
            return Error { "Each criterion needs a name" };
        if (!(input.max_points > 0))
            return Error { "Criterion points must be greater than zero" };
        total += input.max_points;
        std::optional<std::string> description;
        if (input.description && !trim(*input.description).empty())
            description = input.description;
        criteria.push_back({ input.id ? *input.id : new_uuid(), std::string(name), std::move(description), input.max_points });
    }
    // The total becomes the assignment's maximum: beyond the largest double
    // it would be stored as infinity, which no backup document can carry.
    if (!std::isfinite(total))
        return Error { "The criterion points add up to more than can be stored" };
    return std::pair { std::move(criteria), total };
}

Result<Done> check_rubric_criteria(SaveAssignmentRubricInput const& input)
{
    HV_CHECK(normalise_criteria(input.criteria));
    return Done {};
}

Result<AssignmentRubric> save_assignment_rubric(db::Connection& conn, Caller const& caller,
    SaveAssignmentRubricInput const& input)
{
    HV_TRY(auto normalised, normalise_criteria(input.criteria));
    auto& [criteria, total] = normalised;
    AssignmentRubric rubric { input.assignment_id, std::move(criteria), now_rfc3339() };
    auto criteria_json = criteria_to_json(rubric.criteria);

    // The rubric and the assignment's maximum change together: a maximum that
    // is not the sum of the stored criteria would misstate every grade.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(check_assignment_in_school(conn, caller, input.assignment_id));
        HV_CHECK(conn.execute("INSERT INTO assignment_rubrics (assignment_id, criteria_json, updated_at) "
                              "VALUES (?1, ?2, ?3) ON CONFLICT(assignment_id) DO UPDATE SET "
                              "criteria_json = excluded.criteria_json, updated_at = excluded.updated_at",
            { input.assignment_id, criteria_json, rubric.updated_at }));
        HV_CHECK(conn.execute("UPDATE assignments SET max_points = ?1 WHERE id = ?2", { total, input.assignment_id }));
        return Done {};
    }));
    return rubric;
}

// Rubrics are edited beside the assignments, by administrators and teachers.
static Result<std::optional<AssignmentRubric>> get_assignment_rubric_command(AppState& app, std::string const& assignment_id)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return get_assignment_rubric(db.conn(), caller, assignment_id);
}

static Result<AssignmentRubric> save_assignment_rubric_command(AppState& app, SaveAssignmentRubricInput const& input)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_CHECK(check_rubric_criteria(input));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return save_assignment_rubric(db.conn(), caller, input);
}

void register_rubric_commands(CommandTable& t)
{
    t.add("get_assignment_rubric", get_assignment_rubric_command, arg<std::string>("assignmentId"));
    t.add("save_assignment_rubric", save_assignment_rubric_command, arg<SaveAssignmentRubricInput>("input"));
}

} // namespace hv

// Two programs on one data directory saving the same new gradebook cells at
// the same time, each in the same order: halvorn-invoke as a process of its
// own and the gradebook commands in this one. Every save is acknowledged,
// and each cell ends as one row.
#include "db/schema.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "programs/program_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

using Json = nlohmann::json;
namespace fixtures = hv::fixtures;

TEST(GradeSaves, TwoProgramsSavingTheSameNewCellsAtOnceAreEachAcknowledged)
{
    fixtures::TestApp app;
    auto const teacher = hv::db::demo_accounts()[1];
    ASSERT_EQ(teacher.role, "teacher");
    ASSERT_TRUE(app.login(teacher.email, teacher.password).ok());
    auto course = fixtures::add_course(app, "Races");
    std::vector<std::string> assignments;
    for (int a = 0; a < 4; ++a)
        assignments.push_back(fixtures::add_assignment(app, course, "Task " + std::to_string(a)));
    std::vector<std::string> pupils;
    for (int p = 0; p < 500; ++p) {
        pupils.push_back(fixtures::add_user(app, "Pupil " + std::to_string(p), "student"));
        fixtures::enrol(app, course, pupils.back());
    }
    struct Cell {
        std::string assignment;
        std::string pupil;
    };
    std::vector<Cell> cells;
    for (auto const& pupil : pupils)
        for (auto const& assignment : assignments)
            cells.push_back({ assignment, pupil });
    auto save_of = [](Cell const& cell, double points) {
        return Json { { "input", { { "assignment_id", cell.assignment }, { "student_id", cell.pupil }, { "points", points } } } };
    };

    hv::test::ProgramProcess other({ HALVORN_BINARY_DIR "/halvorn-invoke",
                                       std::filesystem::path(app.db_path()).parent_path().string() },
        {}, hv::test::ProgramProcess::Read::standard_output);
    other.send(Json { { "cmd", "login" }, { "args", { { "input", { { "email", teacher.email }, { "password", teacher.password } } } } } }
                   .dump()
        + "\n");
    ASSERT_TRUE(Json::parse(other.line().value()).contains("ok"));
    std::string lines;
    for (auto const& cell : cells)
        lines += Json { { "cmd", "save_grade" }, { "args", save_of(cell, 7) } }.dump() + "\n";

    // Both programs go through the cells at once, this one on its own
    // thread while the other reads its lines.
    std::vector<std::string> refusals;
    std::thread here([&] {
        for (auto const& cell : cells) {
            auto saved = app.call("save_grade", save_of(cell, 9));
            if (!saved.ok())
                refusals.push_back(saved.error());
        }
    });
    other.send(lines);
    std::vector<std::string> other_refusals;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto reply = Json::parse(other.line().value());
        if (!reply.contains("ok"))
            other_refusals.push_back(reply.dump());
    }
    here.join();
    EXPECT_EQ(refusals, std::vector<std::string> {});
    EXPECT_EQ(other_refusals, std::vector<std::string> {});
    other.close_input();
    EXPECT_EQ(other.exit_status(), 0);

    // One row per cell, with one of the two saves' points.
    EXPECT_EQ(fixtures::query_text(app,
                  "SELECT COUNT(*) || '|' || COUNT(DISTINCT assignment_id || student_id) || '|' || "
                  "SUM(points IN (7, 9)) FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.course_id = ?1",
                  { course }),
        std::to_string(cells.size()) + "|" + std::to_string(cells.size()) + "|" + std::to_string(cells.size()));
}

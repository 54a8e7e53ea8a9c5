// Rubrics: saving and loading through the dispatcher, and the display of a
// grade's criterion points through the shared core.
#include "features/assessment/rubrics.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "features/assessment/records.h"

#include <gtest/gtest.h>

#include <cmath>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Members are built in declaration order and the constructor body runs last: the assignment needs
// the course, the course needs the app, and acting as the teacher comes after both exist.
// Reordering the fields would read a course id that has not been built yet. Each test makes its
// own Scene, so nothing carries over between tests.
struct Scene {
    fixtures::TestApp app;
    std::string course = fixtures::add_course(app, "Maths");
    std::string assignment = fixtures::add_assignment(app, course, "Essay", 100);
    Scene() { fixtures::act_as(app, fixtures::demo_user(app, "teacher")); }

    // An empty id stands for the scene's own assignment, which lets the case tables below leave it
    // as {}. For the same reason an empty assignment id cannot be sent through this helper.
    hv::Result<json> save(json criteria, std::string const& id = {})
    {
        return app.call("save_assignment_rubric",
            { { "input", { { "assignment_id", id.empty() ? assignment : id }, { "criteria", std::move(criteria) } } } });
    }
    // Appending '' makes SQLite turn the number into text. The column gives a real number, so
    // whole values come back with a decimal point: 20 reads as "20.0".
    std::string max_points() { return fixtures::query_text(app, "SELECT max_points || '' FROM assignments WHERE id = ?1", { assignment }); }
    std::string stored() { return fixtures::query_text(app, "SELECT criteria_json FROM assignment_rubrics WHERE assignment_id = ?1", { assignment }); }
};

// Leaves out id and description, so the save has to supply both. Both parameters are json, so
// whole and fractional points keep the number type the test wrote.
json criterion(json name, json max_points)
{
    return { { "name", std::move(name) }, { "max_points", std::move(max_points) } };
}

// 36 characters, lower-case hexadecimal digits and hyphens, version 4.
bool is_uuid(std::string const& text)
{
    // Eight digits, a hyphen, four digits and another hyphen come before index 14, so that is
    // where the third group opens with the version digit. The length is tested first, which keeps
    // the index inside the text.
    if (text.size() != 36 || text[14] != '4')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

TEST(SaveRubric, NormalisesStoresAndSetsTheMaximum)
{
    Scene s;
    // The three criteria differ in their id: given, absent and null. The given one is kept and the
    // other two get new ones. Names are trimmed; a description keeps its outer spaces, but one
    // that is all blanks becomes null. The unknown key "extra" is dropped.
    auto saved = s.save({ { { "id", "keep" }, { "name", "  Ideas " }, { "description", "  with spaces " }, { "max_points", 10 } },
        { { "name", "Style" }, { "description", "   " }, { "max_points", 15.5 } },
        { { "id", nullptr }, { "name", "Grammar" }, { "description", nullptr }, { "max_points", 4 }, { "extra", 1 } } });
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto const& criteria = (*saved)["criteria"];
    ASSERT_EQ(criteria.size(), 3u);
    EXPECT_EQ((*saved)["assignment_id"], s.assignment);
    // Comparing json values treats 10 and 10.0 as equal and ignores key order, so this line checks
    // the values only. The text comparison with the stored column settles the number format and
    // the order of keys.
    EXPECT_EQ(criteria[0], (json { { "id", "keep" }, { "name", "Ideas" }, { "description", "  with spaces " }, { "max_points", 10.0 } }));
    EXPECT_TRUE(is_uuid(criteria[1]["id"])) << criteria[1]["id"];
    EXPECT_TRUE(is_uuid(criteria[2]["id"]));
    EXPECT_NE(criteria[1]["id"], criteria[2]["id"]);
    EXPECT_EQ(criteria[1]["description"], nullptr);
    // The assignment's maximum becomes the sum of the criteria: 10 + 15.5 + 4 = 29.5, in place of
    // the 100 it was created with.
    EXPECT_EQ(s.max_points(), "29.5");
    // Compared as text, because the column must hold exactly this: keys in the order id, name,
    // description, max_points, no white space, null for a missing description, and 4 written as
    // 4.0.
    EXPECT_EQ(s.stored(),
        R"([{"id":"keep","name":"Ideas","description":"  with spaces ","max_points":10.0},{"id":")"
            + criteria[1]["id"].get<std::string>() + R"(","name":"Style","description":null,"max_points":15.5},{"id":")"
            + criteria[2]["id"].get<std::string>() + R"(","name":"Grammar","description":null,"max_points":4.0}])");

    auto loaded = s.app.call("get_assignment_rubric", { { "assignmentId", s.assignment } });
    ASSERT_TRUE(loaded.ok());
    // The whole objects must match, updated_at included, so the save has to answer with the same
    // timestamp that it stored.
    EXPECT_EQ(*loaded, *saved);

    // Sending the answer back keeps its ids; a shorter list drops the rest.
    auto again = s.save(json::array({ criteria[1], criteria[0] }));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)["criteria"], json::array({ criteria[1], criteria[0] }));
    // Not strictly greater, because two saves may fall on the same clock reading. Comparing as
    // text follows time as long as both stamps are written in one format.
    EXPECT_GE((*again)["updated_at"].get<std::string>(), (*saved)["updated_at"].get<std::string>());
    // Only Style and Ideas are left, so the maximum drops to 15.5 + 10.
    EXPECT_EQ(s.max_points(), "25.5");
}

TEST(SaveRubric, RefusalsLeaveTheStoredRubricAlone)
{
    Scene s;
    // Gives the refusals something to damage: a stored rubric and a maximum of 20 that differs
    // from the 100 the assignment started with.
    ASSERT_TRUE(s.save({ criterion("First", 20) }).ok());
    auto const before = s.stored();
    struct Case {
        char const* why;
        json criteria;
        std::string id;
        char const* message;
    };
    // A braced list becomes a JSON object only when every element is a pair starting with a
    // string, so { { { "name", "A" } } } is a list holding one object. The blank name with zero
    // points breaks two rules and must report the name, which fixes the order of the checks. In
    // the overflow case each 1e308 is a finite double, but their sum is not.
    Case const cases[] = {
        { "no criteria", json::array(), {}, "Add at least one rubric criterion" },
        { "second name blank", { criterion("Valid", 5), criterion(" \t", 5) }, {}, "Each criterion needs a name" },
        { "blank name before zero points", { criterion("", 0) }, {}, "Each criterion needs a name" },
        { "zero points", { criterion("A", 0) }, {}, "Criterion points must be greater than zero" },
        { "negative points", { criterion("A", -1.5) }, {}, "Criterion points must be greater than zero" },
        { "a total beyond the largest number", { criterion("A", 1e308), criterion("B", 1e308) }, {},
            "The criterion points add up to more than can be stored" },
        { "unknown assignment", { criterion("A", 5) }, "nope", "Assignment not found" },
        { "points missing", { { { "name", "A" } } }, {},
            "invalid args `input` for command `save_assignment_rubric`: missing field `max_points`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.save(c.criteria, c.id);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
        EXPECT_EQ(s.stored(), before);
        EXPECT_EQ(s.max_points(), "20.0");
    }
    // A row written for the unknown id "nope" would escape the checks in the loop, which look only
    // at the scene's assignment. Counting the whole table catches it.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT COUNT(*) || '' FROM assignment_rubrics"), "2") << "the seeded one and ours";

    // The criteria are checked before the database is reached.
    fixtures::poison_database(s.app);
    EXPECT_EQ(s.save(json::array()).error(), "Add at least one rubric criterion");
    // Valid criteria get past the first check and so meet the poisoned lock, which also shows that
    // the poisoning took effect. It comes last because the checks before it need a working
    // database.
    EXPECT_EQ(s.save({ criterion("A", 1) }).error(), "poisoned lock: another task failed inside");
}

TEST(SaveRubric, RubricAndMaximumAreWrittenTogether)
{
    Scene s;
    ASSERT_TRUE(s.save({ criterion("First", 20) }).ok());
    auto const before = s.stored();
    // Made after the first save, which has to set the maximum itself. RAISE(ABORT) undoes only the
    // statement that fired the trigger, so a rubric written earlier in the same transaction would
    // survive unless the whole transaction is rolled back.
    fixtures::exec(s.app, "CREATE TRIGGER keep_max BEFORE UPDATE OF max_points ON assignments "
                          "BEGIN SELECT RAISE(ABORT, 'maximum is locked'); END");
    auto reply = s.save({ criterion("Other", 5) });
    ASSERT_FALSE(reply.ok());
    // The trigger's own message reaches the caller with nothing added.
    EXPECT_EQ(reply.error(), "maximum is locked");
    EXPECT_EQ(s.stored(), before);
    EXPECT_EQ(s.max_points(), "20.0");
}

TEST(GetRubric, NullWithoutOneAndNoCriteriaWhenUnreadable)
{
    Scene s;
    // Having no rubric is a successful reply of null, and an unknown assignment gets the same
    // answer instead of an error.
    EXPECT_EQ(s.app.call("get_assignment_rubric", { { "assignmentId", s.assignment } }).value(), nullptr);
    EXPECT_EQ(s.app.call("get_assignment_rubric", { { "assignmentId", "nope" } }).value(), nullptr);

    struct Case {
        char const* why;
        char const* stored;
        json criteria;
    };
    // One bad criterion empties the whole list: in the third case "a" is complete, but "b" lacks
    // its points, so neither is returned. The last case is readable: its unknown key is dropped
    // and the missing description is filled in as null.
    Case const cases[] = {
        { "not JSON", "{oops", json::array() },
        { "not a list", R"({"id":"a"})", json::array() },
        { "one criterion lacks its points", R"([{"id":"a","name":"A","max_points":1},{"id":"b","name":"B"}])", json::array() },
        { "whole numbers, no description, extra keys, white space around",
            " [{\"id\":\"a\",\"name\":\"A\",\"max_points\":3,\"x\":true}] \n",
            json::array({ { { "id", "a" }, { "name", "A" }, { "description", nullptr }, { "max_points", 3.0 } } }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Written with SQL because the text must reach the column without the save command's
        // checks. Each case replaces the row of the one before. The stamp 'then' is no real time,
        // so the reply must hand the column back without parsing it.
        fixtures::exec(s.app, "INSERT OR REPLACE INTO assignment_rubrics (assignment_id, criteria_json, updated_at) "
                              "VALUES (?1, ?2, 'then')",
            { s.assignment, c.stored });
        auto rubric = s.app.call("get_assignment_rubric", { { "assignmentId", s.assignment } });
        ASSERT_TRUE(rubric.ok()) << rubric.error();
        // Unreadable criteria still give an object with the id and the stamp, so a caller can tell
        // a damaged rubric from a missing one, which is null.
        EXPECT_EQ(*rubric, (json { { "assignment_id", s.assignment }, { "criteria", c.criteria }, { "updated_at", "then" } }));
    }
}

TEST(RubricScoreDetails, FollowTheStoredOrderAndTheCurrentRubric)
{
    Scene s;
    // The rubric lists "a" before "b", while a case below stores the points with "b" first, so the
    // two orders can be told apart.
    fixtures::add_rubric(s.app, s.assignment,
        R"([{"id":"a","name":"Ideas","max_points":4},{"id":"b","name":"Style","max_points":6}])");
    auto bare = fixtures::add_assignment(s.app, s.course, "No rubric");
    using Details = std::vector<hv::RubricScoreDetail>;
    struct Case {
        char const* why;
        std::optional<std::string> stored;
        std::string assignment;
        std::optional<Details> details;
    };
    // When no stored entry matches a criterion the result is nullopt, not an empty list. Ids match
    // by exact case. Names and maxima come from the rubric, points from the grade: "b" shows 7 out
    // of 6 uncapped. Two entries for one criterion give two details.
    Case const cases[] = {
        { "no stored points", std::nullopt, s.assignment, std::nullopt },
        { "empty text", "", s.assignment, std::nullopt },
        { "empty list", "[]", s.assignment, std::nullopt },
        { "only unknown criteria", R"([{"criterion_id":"zz","points":1}])", s.assignment, std::nullopt },
        { "case differs", R"([{"criterion_id":"A","points":1}])", s.assignment, std::nullopt },
        { "no rubric", R"([{"criterion_id":"a","points":1}])", bare, std::nullopt },
        { "stored order, unknown skipped, over the maximum kept",
            R"([{"criterion_id":"b","points":7},{"criterion_id":"zz","points":1},{"criterion_id":"a","points":2.5}])",
            s.assignment, Details { { "b", "Style", 6, 7 }, { "a", "Ideas", 4, 2.5 } } },
        { "twice for one criterion", R"( [{"criterion_id":"a","points":1,"note":"x"},{"criterion_id":"a","points":2}] )",
            s.assignment, Details { { "a", "Ideas", 4, 1 }, { "a", "Ideas", 4, 2 } } },
    };
    // Holds the database for the rest of the test, so all setup through the fixtures is done
    // before this line and the calls below use db.conn() directly.
    auto db = s.app.state().db.lock().value();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto details = hv::build_rubric_score_details(db.conn(), c.assignment, c.stored);
        ASSERT_TRUE(details.ok()) << details.error();
        ASSERT_EQ(details->has_value(), c.details.has_value());
        if (!c.details)
            continue;
        ASSERT_EQ((*details)->size(), c.details->size());
        for (std::size_t i = 0; i < c.details->size(); ++i) {
            // The first star opens the Result, the second the optional; both were asserted above.
            auto const& got = (**details)[i];
            auto const& want = (*c.details)[i];
            EXPECT_EQ(got.criterion_id, want.criterion_id);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.max_points, want.max_points);
            EXPECT_EQ(got.points, want.points);
        }
    }
    // Unreadable points are an error here, whereas an unreadable rubric loads as one without
    // criteria. Empty text is not in this list: it counts as no points, as the cases above show.
    for (auto bad : { "not json", R"([{"criterion_id":"a"}])", R"({"criterion_id":"a","points":1})" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hv::build_rubric_score_details(db.conn(), s.assignment, std::string(bad)).ok());
    }
}

TEST(RubricScores, StoredTextIsCompactWithDecimalPoints)
{
    std::vector<hv::RubricScoreInput> scores { { "b", 4 }, { "a", 5.5 }, { "q\"", 0.1 } };
    EXPECT_EQ(hv::rubric_scores_to_json(scores),
        R"([{"criterion_id":"b","points":4.0},{"criterion_id":"a","points":5.5},{"criterion_id":"q\"","points":0.1}])");
    // An empty list is still written as a list, and build_rubric_score_details then reads "[]" as
    // having no details.
    EXPECT_EQ(hv::rubric_scores_to_json({}), "[]");
    auto back = hv::parse_rubric_scores(hv::rubric_scores_to_json(scores));
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[2].criterion_id, "q\"");
    EXPECT_EQ((*back)[1].points, 5.5);
}

TEST(RubricScores, ReadStraightFromTheTextExactlyAsTheTreeReadsThem)
{
    // The id "a" occurs twice so that a lookup has to settle on the first match, index 0, and
    // never answer 2.
    std::vector<hv::RubricCriterion> const criteria { { "a", "A", std::nullopt, 1 }, { "b", "B", std::nullopt, 1 },
        { "a", "A again", std::nullopt, 1 } };
    // The list and the object around the note add two levels, so nested(125) is 127 levels deep
    // and nested(126) is 128.
    auto nested = [](int levels) {
        return R"([{"criterion_id":"a","points":1,"n":)" + std::string(levels, '[') + std::string(levels, ']') + "}]";
    };
    std::string const texts[] = {
        R"([{"criterion_id":"b","points":4.0},{"criterion_id":"a","points":5}])",
        " \r\n[ { \"points\" : -2 , \"criterion_id\" : \"a\" } ]\t",
        R"([])",
        R"([["b",1],["a",2.5],["z",3]])",
        R"([{"criterion_id":"\u0062","points":1}])",
        R"([{"criterion_id":"zz","points":18446744073709551616}])",
        R"([{"criterion_id":"a","points":-0}])",
        // A repeated key keeps its last value.
        R"([{"criterion_id":"a","points":"x","points":3}])",
        R"([{"criterion_id":"a","points":3,"points":"x"}])",
        R"([{"criterion_id":5,"criterion_id":"b","points":1}])",
        R"([{"criterion_id":"b","criterion_id":5,"points":1}])",
        R"([{"criterion_id":"b","criterion_id":"a","points":1}])",
        // Other members are passed over, once they read.
        R"([{"criterion_id":"a","points":1,"note":{"deep":[1,{"x":null}],"t":true}}])",
        "[{\"criterion_id\":\"a\",\"points\":1,\"note\":\"\xff\"}]",
        "[{\"criterion_id\":\"a\xff\",\"points\":1}]",
        "[{\"criterion_id\":\"a\",\"points\":1,\"k\xff\":1}]",
        nested(125),
        nested(126),
        // Refused.
        "",
        "  ",
        "null",
        "not json",
        R"({"criterion_id":"a","points":1})",
        R"([1])",
        R"([null])",
        R"([[]])",
        R"([["a"]])",
        R"([["a",1,2]])",
        R"([["a","1"]])",
        R"([[1,"a"]])",
        R"([{"criterion_id":"a"}])",
        R"([{"points":1}])",
        R"([{"criterion_id":"a","points":null}])",
        R"([{"criterion_id":null,"points":1}])",
        R"([{"criterion_id":"a","points":true}])",
        R"([{"criterion_id":"a","points":[1]}])",
        R"([{"criterion_id":"a","points":1},])",
        R"([{"criterion_id":"a","points":1,}])",
        R"([{"criterion_id":"a","points":1})",
        R"([{"criterion_id":"a","points":1}] x)",
        R"([{"criterion_id":"a","points":1}][])",
        R"([{"criterion_id":"a","points":01}])",
    };
    // One vector serves all the texts, so read_rubric_scores has to discard the previous result;
    // entries left over would fail the size check below.
    std::vector<hv::CriterionPoints> read;
    for (auto const& text : texts) {
        SCOPED_TRACE(text);
        auto tree = hv::parse_rubric_scores(text);
        ASSERT_EQ(hv::read_rubric_scores(text, criteria, read), tree.ok()) << (tree.ok() ? "" : tree.error());
        if (!tree.ok())
            continue;
        ASSERT_EQ(read.size(), tree->size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            auto const& id = (*tree)[i].criterion_id;
            // An id that the rubric lacks is reported as criteria.size(), here 3, rather than
            // skipped or refused.
            std::size_t expected = id == "a" ? 0 : id == "b" ? 1 : criteria.size();
            EXPECT_EQ(read[i].criterion, expected);
            EXPECT_EQ(read[i].points, (*tree)[i].points);
            // 0.0 and -0.0 compare equal, so the line above cannot tell how "-0" was read. Only
            // the sign bit shows it.
            EXPECT_EQ(std::signbit(read[i].points), std::signbit((*tree)[i].points));
        }
    }
}

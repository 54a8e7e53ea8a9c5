// The AI labs through the dispatcher: the catalogue, the keyword classifier
// with its odd but intended hits, the link and its encoding, the base
// address setting, and pupils' lab completions.
#include "features/content/ai_labs.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Sends the lab commands through a TestApp and compares the JSON replies, the error texts and the
// stored rows with fixed expectations. The classifier, link and settings tests build a Scene,
// which signs a teacher in and offers shortcuts for resolving a material and for planting a base
// address. The completion tests build a Completion instead, with an enrolled pupil and a clock
// that the test moves. The app belongs to the test that built it, so settings and rows do not
// carry over from one test to the next.
struct Scene {
    fixtures::TestApp app;
    Scene() { fixtures::act_as(app, fixtures::demo_user(app, "teacher")); }

    // Sends all four keys every time, so the default subjects travel as an explicit null. A test
    // of the missing key has to call the app itself.
    hv::Result<json> resolve(std::string code, std::string title, std::string material, json subjects = nullptr)
    {
        return app.call("resolve_material_ai_lab",
            { { "courseCode", code }, { "courseTitle", title }, { "materialTitle", material }, { "subjects", subjects } });
    }
    // Writes the row straight into the table, past the trimming and the scheme check of the save
    // command. That is how a test can plant values the command would refuse. The upsert lets one
    // test call it repeatedly.
    void set_base(char const* value)
    {
        fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('tessivo_base_url', ?1) "
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            { value });
    }
};

// Empty texts keep their keys in the link with nothing after the equals sign; no parameter is
// dropped.
std::string const query_of_empty = "?source=halvorn&course=&course_title=&topic=";

} // namespace

TEST(AiLabCatalogue, SevenLabsInOrderWhateverTheArguments)
{
    fixtures::TestApp app; // nobody signed in
    auto text = app.call_text("list_ai_labs", { { "state", "ignored" }, { "anything", 5 } });
    ASSERT_TRUE(text.ok()) << text.error();
    // Compares raw text because nlohmann::json sorts object keys when it parses, so the order
    // slug, name, description, tools can be seen only here.
    EXPECT_TRUE(text.value().starts_with(
        R"([{"slug":"science","name":"Science Lab","description":"Explore biology, chemistry, and physics with )"
        R"(AI-guided inquiry.","tools":["Claude","AlphaFold","Roboflow"]},)"))
        << text.value();
    auto labs = json::parse(text.value());
    std::vector<std::string> slugs;
    for (auto const& lab : labs)
        slugs.push_back(lab["slug"]);
    // Comparing whole vectors fixes the number of labs as well as their order. The indexes used
    // below rest on that order: 3 is social-science and 6 is making-engineering.
    EXPECT_EQ(slugs, (std::vector<std::string> { "science", "maths", "arts", "social-science", "languages", "humanities",
                         "making-engineering" }));
    EXPECT_EQ(labs[6]["name"], "Making & Engineering Lab");
    EXPECT_EQ(labs[6]["tools"], json({ "Fusion 360", "Claude", "Roboflow" }));
    EXPECT_EQ(labs[3]["tools"], json({ "Claude", "Data tools" }));

    // An unknown slug, or one that differs only by case, is the science lab.
    EXPECT_EQ(hv::find_ai_lab("Science").slug, "science");
    EXPECT_EQ(hv::find_ai_lab("").slug, "science");
    EXPECT_EQ(hv::find_ai_lab("arts").name, "Arts Lab");
}

// The rows show code, title, material and subjects being joined with blanks, lower-cased and
// searched for substrings, one keyword group after another. Hits may therefore fall inside a word
// or depend on the blank that joins two pieces, and these results are pinned on purpose.
TEST(AiLabClassifier, FirstGroupWithASubstringHitWins)
{
    Scene s;
    // The first field labels the row in failure output, the next four are the arguments and the
    // last is the expected slug.
    struct Case {
        char const* why;
        char const* code;
        char const* title;
        char const* material;
        json subjects;
        char const* lab;
    };
    // Worked rows: "Physics" and "Waves" join to "physics waves", which contains "cs ", while "x y
    // physics" ends without a blank and falls through to science. "economics art" holds hits for
    // three groups and making-engineering wins, so that group is tried before social-science and
    // arts. The Kelvin sign lower-cases to a plain k, giving "maker space"; lowering ASCII letters
    // alone would miss it.
    Case const cases[] = {
        { "nothing at all", "", "", "", nullptr, "science" },
        { "physics is followed by a blank, so \"cs \" hits", "", "Physics", "Waves", nullptr, "making-engineering" },
        { "mathematics the same way", "M1", "Mathematics", "Fractions", nullptr, "making-engineering" },
        { "physics as the last piece", "X", "Y", "Physics", nullptr, "science" },
        { "cad inside academy", "", "Academy Skills", "", nullptr, "making-engineering" },
        { "history before art", "", "Art History", "", nullptr, "humanities" },
        { "art inside started", "", "Getting Started", "", nullptr, "arts" },
        { "no hit at all", "BIO-101", "Cells & DNA", "Week 1: Intro", nullptr, "science" },
        { "maths", "", "Algebra", "", nullptr, "maths" },
        { "languages", "", "Spanish", "", nullptr, "languages" },
        { "social science", "", "Psychology", "", nullptr, "social-science" },
        { "subjects count", "X", "Y", "Z", { "Music" }, "arts" },
        { "a last subject has no blank after it", "X", "Y", "Z", { "Economics" }, "social-science" },
        { "a subject before another does", "X", "Y", "Z", { "Economics", "Art" }, "making-engineering" },
        { "full Unicode lower case (Kelvin sign)", "", "MA\u212AER SPACE", "", nullptr, "making-engineering" },
        { "code counts too", "CS 101", "", "", nullptr, "making-engineering" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.resolve(c.code, c.title, c.material, c.subjects);
        // A failed ASSERT leaves the whole test, not just this row, because the reply is
        // dereferenced on the next line. The trace above tells which row it was.
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ((*reply)["lab"]["slug"], c.lab);
    }
}

// Follows one reply from the chosen lab to its link and its activity prompts, and tests the
// encoder by itself in between.
TEST(AiLabResolution, LinkEncodingAndActivities)
{
    Scene s;
    auto empty = s.resolve("", "", "");
    ASSERT_TRUE(empty.ok()) << empty.error();
    // No setting is stored in this fresh app, so the link starts with the built-in base address,
    // and empty texts classify as science.
    EXPECT_EQ((*empty)["url"], std::string(hv::default_ai_lab_base_url) + "/lab/science" + query_of_empty);
    EXPECT_EQ((*empty)["embed_url"], (*empty)["url"]);
    EXPECT_EQ((*empty)["activities"], json({ "Explain this concept", "Design a mini lab", "Generate quiz questions" }));

    auto text = s.app.call_text("resolve_material_ai_lab",
        { { "courseCode", "BIO-101" }, { "courseTitle", "Cells & DNA" }, { "materialTitle", "Week 1: Intro" } });
    ASSERT_TRUE(text.ok()) << text.error();
    // Blanks become plus signs, and the ampersand in "Cells & DNA" becomes %26; left raw it would
    // end the course_title value and begin a new parameter.
    auto url = std::string(hv::default_ai_lab_base_url)
        + "/lab/science?source=halvorn&course=BIO-101&course_title=Cells+%26+DNA&topic=Week+1%3A+Intro";
    // A find result of 0 means the reply starts with this text. Together with the next check it
    // pins the key order lab, url, embed_url, activities in the raw reply.
    EXPECT_EQ(text.value().find(R"({"lab":{"slug":"science",)"), 0u) << text.value();
    EXPECT_NE(text.value().find(R"(},"url":")" + url + R"(","embed_url":")" + url + R"(","activities":[)"),
        std::string::npos)
        << text.value();

    struct Case {
        char const* text;
        char const* encoded;
    };
    // Letters, digits and the signs - . _ ~ pass through, a blank becomes a plus, and the other
    // bytes here become a percent sign with two capital hex digits. Encoding works on UTF-8 bytes,
    // so the accented letter yields two groups, C3 and A9. The star is encoded and the tilde is
    // not, which differs from the usual web form encoding.
    Case const encodings[] = {
        { "", "" },
        { "aZ09-._~", "aZ09-._~" },
        { "a b", "a+b" },
        { "/&+*", "%2F%26%2B%2A" },
        { "line\nbreak", "line%0Abreak" },
        { "caf\u00e9", "caf%C3%A9" },
        { "50% =", "50%25+%3D" },
    };
    for (auto const& c : encodings) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hv::lab_url_encode(c.text), c.encoded);
    }

    // The title is sent as the material title, with code and course title left empty.
    struct Prompts {
        char const* title;
        char const* lab;
        json activities;
    };
    // The word is the last piece of the searched text, so no blank follows it. "Robotics" must
    // therefore hit through a keyword of its own, not through the "cs " that catches "physics
    // waves". Science has no row because its prompts are checked with the empty reply above.
    Prompts const prompts[] = {
        { "Algebra", "maths", { "Explain step-by-step", "Generate practice problems", "Visualise this topic" } },
        { "Drama", "arts", { "Brainstorm creative directions", "Critique my draft work", "Plan a portfolio piece" } },
        { "Sociology", "social-science",
            { "Summarise key debates", "Case study analysis", "Generate discussion questions" } },
        { "French", "languages", { "Practice conversation", "Check my writing", "Build vocabulary list" } },
        { "Religion", "humanities", { "Timeline this topic", "Compare primary sources", "Essay outline helper" } },
        { "Robotics", "making-engineering", { "Design a build plan", "Debug my approach", "Generate project brief" } },
    };
    for (auto const& p : prompts) {
        SCOPED_TRACE(p.title);
        auto reply = s.resolve("", "", p.title);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ((*reply)["lab"]["slug"], p.lab);
        EXPECT_EQ((*reply)["activities"], p.activities);
    }
}

// Subjects may be null, missing or an empty array with the same result, but an array that is
// present must hold nothing but strings.
TEST(AiLabResolution, SubjectsArgument)
{
    Scene s;
    auto plain = s.resolve("X", "Y", "Z");
    ASSERT_TRUE(plain.ok());
    // Goes around the helper, which would have sent the key with a null.
    auto missing = s.app.call("resolve_material_ai_lab", { { "courseCode", "X" }, { "courseTitle", "Y" }, { "materialTitle", "Z" } });
    EXPECT_EQ(missing.value(), *plain);
    EXPECT_EQ(s.resolve("X", "Y", "Z", json::array()).value(), *plain);
    // Never a textbook parameter from this command.
    EXPECT_EQ((*plain)["url"].get<std::string>().find("openstax"), std::string::npos);

    // One number among the strings refuses the whole argument instead of being skipped. The check
    // stops at the colon, since the rest is the parser's own wording.
    auto bad = s.resolve("X", "Y", "Z", { "A", 1 });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().find("invalid args `subjects` for command `resolve_material_ai_lab`: "), 0u) << bad.error();
    // Both courseTitle and subjects are absent here, and the error names courseTitle, because
    // subjects is optional.
    auto first_missing = s.app.call("resolve_material_ai_lab", { { "courseCode", "X" }, { "materialTitle", "Z" } });
    ASSERT_FALSE(first_missing.ok());
    EXPECT_EQ(first_missing.error().find("invalid args `courseTitle`"), 0u) << first_missing.error();
}

// The same stored value is read in two ways: the config command echoes it, while the link builder
// removes trailing slashes before adding the path. A value that is neither empty nor a web address
// gives way to the default in both.
TEST(AiLabBaseUrl, StoredValueAndItsSlashes)
{
    Scene s;
    auto config = s.app.call("get_tessivo_config");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ((*config)["base_url"], hv::default_ai_lab_base_url);
    EXPECT_EQ((*config)["labs"].size(), 7u);

    // Stored with slashes by some other road: the setting is answered as it
    // is, the links lose them.
    s.set_base("https://labs.example.org//");
    EXPECT_EQ(s.app.call("get_tessivo_config").value()["base_url"], "https://labs.example.org//");
    EXPECT_EQ(s.resolve("", "", "").value()["url"], "https://labs.example.org/lab/science" + query_of_empty);

    // An empty stored value counts as a value, not as a missing setting. The default does not step
    // in, and the link shrinks to a path with no host.
    s.set_base("");
    EXPECT_EQ(s.app.call("get_tessivo_config").value()["base_url"], "");
    EXPECT_EQ(s.resolve("", "", "").value()["url"], "/lab/science" + query_of_empty);

    // Anything but a web address would end up in a link the page opens.
    s.set_base("javascript:alert(1)//");
    EXPECT_EQ(s.app.call("get_tessivo_config").value()["base_url"], hv::default_ai_lab_base_url);
    EXPECT_EQ(s.resolve("", "", "").value()["url"], std::string(hv::default_ai_lab_base_url) + "/lab/science" + query_of_empty);
}

// Saving trims outer blanks once, then strips trailing slashes, then demands http or https with
// something behind it. The steps are not repeated, which decides what happens to a blank between
// two slashes.
TEST(SaveTessivoBaseUrl, TrimsAndTakesOnlyWebAddresses)
{
    Scene s;
    struct Case {
        char const* why;
        char const* given;
        char const* stored; // null: refused
    };
    Case const cases[] = {
        { "blanks and several slashes", " \u00a0https://labs.example.org/// \t", "https://labs.example.org" },
        { "a blank between slashes stays", "https://labs.example.org/ /", "https://labs.example.org/ " },
        { "scheme in capitals", "HTTP://Lab.Example", "HTTP://Lab.Example" },
        { "a path", "https://example.org/tessivo/", "https://example.org/tessivo" },
        { "empty", "", nullptr },
        { "slashes only", "  ///  ", nullptr },
        { "slashes and a blank", " / / ", nullptr },
        { "scheme only", "https://", nullptr },
        { "another scheme", "ftp://labs.example.org", nullptr },
        { "script", "javascript:alert(1)", nullptr },
        { "no scheme", "labs.example.org", nullptr },
    };
    // A known value in the table makes it visible whether a refused address overwrote it.
    s.set_base("https://before.example");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.app.call("save_tessivo_base_url", { { "baseUrl", c.given } });
        if (!c.stored) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), "TESSIVO base URL is required");
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ((*reply)["base_url"], c.stored);
        EXPECT_EQ((*reply)["labs"].size(), 7u);
        // Reads the table as well, because the reply alone would not prove that the trimmed form
        // was stored.
        EXPECT_EQ(fixtures::query_text(s.app, "SELECT value FROM settings WHERE key = 'tessivo_base_url'"), c.stored);
        // Puts the marker back after an accepted row. The refused rows stand last in the table, so
        // the check after the loop covers every one of them.
        s.set_base("https://before.example");
    }
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT value FROM settings WHERE key = 'tessivo_base_url'"),
        "https://before.example");

    // The check needs no database, so it answers first even then.
    fixtures::poison_database(s.app);
    EXPECT_EQ(s.app.call("save_tessivo_base_url", { { "baseUrl", "/" } }).error(), "TESSIVO base URL is required");
    // This address passes the check and goes on to the database, so the error is now the lock's.
    // The poisoning comes last because no later step here could use the database.
    EXPECT_EQ(s.app.call("save_tessivo_base_url", { { "baseUrl", "https://x.org" } }).error(),
        "poisoned lock: another task failed inside");
}

TEST(AiLabCommands, SettingsAreForStaff)
{
    Scene s;
    // The arguments are well formed, so a refusal can only be about who is asking.
    json const calls[] = {
        { "get_tessivo_config", json::object() },
        { "save_tessivo_base_url", { { "baseUrl", "https://x.org" } } },
        { "resolve_material_ai_lab", { { "courseCode", "X" }, { "courseTitle", "Y" }, { "materialTitle", "Z" } } },
    };
    fixtures::expect_refused(s.app, calls, fixtures::staff_only);
    // Signs in explicitly instead of relying on whoever the refusal helper left signed in.
    fixtures::act_as(s.app, fixtures::demo_user(s.app, "admin"));
    EXPECT_TRUE(s.app.call("get_tessivo_config").ok());
}

namespace {

// Members initialise in the order they are declared: app must come before the fixtures that write
// to it, and course before material, which needs its id.
struct Completion {
    fixtures::TestApp app;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    std::string course = fixtures::add_course(app, "Science");
    std::string pupil = fixtures::add_user(app, "Ada", "student");
    std::string material = add_material(course, "m1");
    Completion()
    {
        // Puts the test's clock into the app, so completion times can be compared as exact text.
        app.state().clock = clock.clock();
        fixtures::enrol(app, course, pupil);
        fixtures::act_as(app, pupil);
    }

    // Inserts directly and hands the id back, so it can serve as a member initialiser. The kind is
    // a plain note, which shows that marking does not demand a special sort of material.
    std::string add_material(std::string const& course_id, std::string const& id)
    {
        fixtures::exec(app, "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
                            "VALUES (?1, ?2, 'Lab', 'note', 'x', '2026-01-01T00:00:00+00:00')",
            { id, course_id });
        return id;
    }
    hv::Result<json> mark(std::string const& id) { return app.call("mark_material_lab_complete", { { "materialId", id } }); }
    // Appending an empty string turns the SQL integer into text, which is why counts are compared
    // with "0" and "1".
    std::string count() { return fixtures::query_text(app, "SELECT COUNT(*) || '' FROM material_lab_completions"); }
};

} // namespace

TEST(MarkMaterialLabComplete, OneRowKeepsItsIdAndTakesTheLatestTime)
{
    Completion c;
    auto first = c.mark(c.material);
    ASSERT_TRUE(first.ok()) << first.error();
    // Comparing whole objects also catches an extra key, which checks on single fields would let
    // pass.
    EXPECT_EQ(first->dump(), json({ { "material_id", "m1" }, { "student_id", c.pupil }, { "completed_at", c.clock.text() } }).dump());
    // Remembered before the second call, to tell an update in place from a delete followed by a
    // new insert; both would leave one row.
    auto id = fixtures::query_text(c.app, "SELECT id FROM material_lab_completions");

    c.clock.advance(std::chrono::minutes(5));
    auto second = c.mark(c.material);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)["completed_at"], "2026-03-02T09:05:00+00:00");
    EXPECT_EQ(c.count(), "1");
    EXPECT_EQ(fixtures::query_text(c.app, "SELECT id FROM material_lab_completions"), id);
    EXPECT_EQ(fixtures::query_text(c.app, "SELECT completed_at FROM material_lab_completions"), "2026-03-02T09:05:00+00:00");
}

// Each material fails for one reason only, so the message shows which check answered.
TEST(MarkMaterialLabComplete, Refusals)
{
    Completion c;
    auto other_course = fixtures::add_course(c.app, "History");
    auto not_enrolled = c.add_material(other_course, "m2");
    auto far_school = fixtures::add_school(c.app, "North");
    auto far_course = fixtures::add_course(c.app, "Far", far_school);
    // The pupil is enrolled in the far course on purpose. The refusal then comes from the school,
    // and its text is the same as for a material that does not exist.
    fixtures::enrol(c.app, far_course, c.pupil);
    auto far = c.add_material(far_course, "m3");
    auto left_course = fixtures::add_course(c.app, "Left");
    // The enrolment row exists but is inactive, so looking for a row without reading its status
    // would wrongly let the pupil through.
    fixtures::enrol(c.app, left_course, c.pupil, "inactive");
    auto left = c.add_material(left_course, "m4");

    struct Case {
        char const* why;
        std::string material;
        char const* message;
    };
    Case const cases[] = {
        { "no such material", "nothing", "Material not found" },
        { "a course the pupil is not in", not_enrolled, "You are not enrolled in this course" },
        { "an enrolment that ended", left, "You are not enrolled in this course" },
        { "a material of another school", far, "Material not found" },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.mark(k.material).error(), k.message);
    }

    // A null role stands for nobody signed in. Staff are refused too, since a completion belongs
    // to the pupil who makes it.
    fixtures::Refusal const pupils_only[] = { { nullptr, "Not logged in" }, { "teacher", "Student access only" },
        { "parent", "Student access only" }, { "admin", "Student access only" } };
    // Uses the material this pupil could complete, leaving the role as the sole ground for
    // refusal.
    json const calls[] = { { "mark_material_lab_complete", { { "materialId", c.material } } } };
    fixtures::expect_refused(c.app, calls, pupils_only);
    // Counted once at the end, so it covers the refused materials and the refused roles together.
    EXPECT_EQ(c.count(), "0");
}

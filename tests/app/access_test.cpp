// The access rules every face shares: who reaches a course by role, school
// and enrolment, how each face's words give a refusal its kind, who is on a
// course's list of pupils, and who may delete an announcement. One scene on
// a copy of the seeded database; each row names a caller and what they ask.
// A read that fails is the database's failure, never a refusal.
#include "app/access.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "base/uuid.h"
#include "db/database.h"
#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/temp_db.h"
#include "fixtures/test_app.h"
#include "servers/portal/course_words.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace hv;

namespace {

// MAIN holds the taught course (its teacher Tess), a course without a
// school and, in NORTH, a course of another school. Pia is enrolled in the
// taught course and in the northern one; Dan's enrolment was dropped.
struct Scene {
    // Members are initialised in the order they are declared: app has to stay first because every
    // other initialiser uses it, and north has to precede nils and far, which are created in it.
    fixtures::TestApp app;
    std::string main = fixtures::main_school(app);
    std::string north = fixtures::add_school(app, "North");
    std::string tess = fixtures::add_user(app, "Tess", "teacher");
    std::string otto = fixtures::add_user(app, "Otto", "teacher");
    std::string ann = fixtures::add_user(app, "Ann", "admin");
    std::string nils = fixtures::add_user(app, "Nils", "admin", north);
    std::string pia = fixtures::add_user(app, "Pia", "student");
    std::string dan = fixtures::add_user(app, "Dan", "student");
    std::string taught = fixtures::add_course(app, "Taught");
    std::string far = fixtures::add_course(app, "Far", north);
    std::string schoolless = fixtures::add_course(app, "Nowhere");

    // The fixtures create plain rows, and the relations the rules look at are set here. The
    // schoolless course is made like the others and then loses its school, so its row exists but
    // belongs nowhere.
    Scene()
    {
        fixtures::exec(app, "UPDATE courses SET teacher_id = ?1 WHERE id = ?2", { tess, taught });
        fixtures::exec(app, "UPDATE courses SET school_id = NULL WHERE id = ?1", { schoolless });
        fixtures::enrol(app, taught, pia);
        fixtures::enrol(app, far, pia);
        fixtures::enrol(app, taught, dan, "dropped");
    }

    // Builds the caller with the role stored in the user's row, so a role can't drift from the
    // scene. The school isn't read from that row: left empty it means MAIN, so a test with Nils
    // must pass north itself. The role text has to be one that role_named knows, as the result is
    // dereferenced unchecked.
    Caller caller(std::string const& id, std::string const& school = {})
    {
        auto role = fixtures::query_text(app, "SELECT role FROM users WHERE id = ?1", { id });
        return Caller { User { id, "", "", *role_named(role), std::nullopt, "" }, school.empty() ? main : school };
    }

    // Runs work with the database locked and returns its result by value; the guard goes when this
    // returns. The tests build their Caller before they come here, so the query in caller() isn't
    // made while this guard is held.
    template<class F>
    auto with_conn(F work)
    {
        auto db = app.state().db.lock();
        EXPECT_TRUE(db.ok());
        return work(db->conn());
    }
};

// Puts each row to the bare rule first and then to the same rule with the desktop's and the
// portal's words, so all three must agree on who gets in. The rows only read the scene, so their
// order doesn't matter.
TEST(CourseRule, ByRoleSchoolAndEnrolment)
{
    Scene s;
    using enum CourseReach;
    using enum CourseDenial;
    // The reach is the relation to the course that is asked for. A denial of nullopt means the
    // caller is let in.
    struct Case {
        char const* why;
        std::string user;
        std::string course;
        CourseReach reach;
        std::optional<CourseDenial> denial;
    };
    // Neighbouring rows change one thing at a time. Otto is refused as teaching_staff but passes
    // as school_staff on the same course; Dan, whose enrolment was dropped, fails school_staff but
    // passes school_member. Pia is enrolled in the northern course, yet her caller's school is
    // MAIN, so she gets other_school and not a pass. The schoolless course gives no_course to an
    // administrator, exactly as an unknown id does.
    Case const cases[] = {
        { "the course's teacher", s.tess, s.taught, teaching_staff, std::nullopt },
        { "an administrator of the school", s.ann, s.taught, teaching_staff, std::nullopt },
        { "a teacher who does not teach it", s.otto, s.taught, teaching_staff, not_teacher },
        { "a pupil is no teacher", s.pia, s.taught, teaching_staff, not_teacher },
        { "any staff reach the school's courses", s.otto, s.taught, school_staff, std::nullopt },
        { "an enrolled pupil", s.pia, s.taught, school_staff, std::nullopt },
        { "a dropped enrolment is none", s.dan, s.taught, school_staff, not_enrolled },
        { "anyone of the school", s.dan, s.taught, school_member, std::nullopt },
        { "the pupil's own view", s.pia, s.taught, enrolled_pupil, std::nullopt },
        { "staff are enrolled in nothing", s.tess, s.taught, enrolled_pupil, not_enrolled },
        // The school is looked at before the enrolment or the teacher.
        { "enrolled in another school's course", s.pia, s.far, enrolled_pupil, other_school },
        { "another school's course to staff", s.ann, s.far, school_member, other_school },
        { "no such course", s.ann, "nope", school_member, no_course },
        { "a course without a school", s.ann, s.schoolless, teaching_staff, no_course },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto caller = s.caller(c.user);
        auto denial = s.with_conn([&](db::Connection& conn) { return course_denial(conn, caller, c.course, c.reach); });
        // A refusal is a value inside a successful result; ok() only says that the database could
        // be read. It is asserted because the value is used next.
        ASSERT_TRUE(denial.ok()) << denial.error();
        EXPECT_EQ(denial.value(), c.denial);

        // The desktop says every refusal as a missing course; the portal
        // names the reason, as denied where the course exists.
        auto hidden_check = s.with_conn(
            [&](db::Connection& conn) { return check_course(conn, caller, c.course, c.reach, hidden("Gone")); });
        auto portal_check = s.with_conn(
            [&](db::Connection& conn) { return check_course(conn, caller, c.course, c.reach, portal_course_words); });
        EXPECT_EQ(hidden_check.ok(), !c.denial);
        EXPECT_EQ(portal_check.ok(), !c.denial);
        // A caller who was let in has no error to look at below.
        if (!c.denial)
            continue;
        EXPECT_EQ(hidden_check.error(), "Gone");
        EXPECT_EQ(hidden_check.failure().kind, ErrorKind::not_found);
        // Pia asking for the northern course gets not_found on the desktop and denied on the
        // portal. The course without a school is not_found on both, although its row exists,
        // because the rule already reports it as no_course.
        auto expected_kind = *c.denial == no_course ? ErrorKind::not_found : ErrorKind::denied;
        EXPECT_EQ(portal_check.failure().kind, expected_kind);
    }
}

TEST(PupilList, ActivePupilsOfTheCourseByName)
{
    Scene s;
    // The accented capital takes more than one byte in UTF-8, so this pupil tests both the order
    // of the list and the matching of typed names beyond ASCII.
    auto emile = fixtures::add_user(s.app, "Émile", "student");
    fixtures::enrol(s.app, s.taught, emile);
    // An account enrolled as a pupil that is a pupil no more.
    fixtures::enrol(s.app, s.taught, s.otto);
    // Four accounts are enrolled in the course by now. Dan falls out by his enrolment and Otto by
    // his role, which leaves two.
    auto roster = s.with_conn([&](db::Connection& conn) { return course_roster(conn, s.taught); });
    ASSERT_TRUE(roster.ok()) << roster.error();
    std::vector<std::string> names;
    for (auto const& pupil : roster.value())
        names.push_back(pupil.name);
    // The order is part of the check: É comes after P by code point, so Pia is first. A dictionary
    // order would put Émile before her.
    EXPECT_EQ(names, (std::vector<std::string> { "Pia", "Émile" }));

    struct Case {
        char const* typed;
        std::optional<std::string> found;
    };
    // Typed names match without regard to outer blanks or to case, also for É. Dan and Otto have
    // enrolment rows but are kept out by the same conditions as in the list above. Blank input
    // finds nobody instead of the first pupil.
    Case const cases[] = {
        { "  pia ", s.pia },
        { "ÉMILE", emile },
        { "Dan", std::nullopt },  // dropped
        { "Otto", std::nullopt }, // no pupil
        { "   ", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        auto pupil = s.with_conn([&](db::Connection& conn) { return find_enrolled_pupil(conn, s.taught, c.typed); });
        ASSERT_TRUE(pupil.ok()) << pupil.error();
        // Finding nobody is a successful read with an empty value, so the ids are compared as
        // optionals and an unexpected match shows up as well as a missing one.
        EXPECT_EQ(pupil.value() ? std::optional(pupil.value()->id) : std::nullopt, c.found);
    }
}

// Runs every rule against a file that is no database, to show that a failed query isn't taken for
// an empty answer.
TEST(AccessRules, PassAFailedReadOnAsTheDatabaseSaidIt)
{
    fixtures::TempDir dir;
    auto path = dir.file("notes.db");
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the connection opens it.
    std::ofstream(path) << "These are my notes, not a database, and long enough to have a header.\n";
    auto opened = db::Connection::open_raw(path);
    // Opening succeeds because SQLite doesn't check the header until it first reads the file. The
    // failure therefore comes up inside the rules, at their first query.
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Only a reference: opened keeps the connection alive, and dir, declared before it, is removed
    // after it.
    auto& conn = *opened.value();
    // None of these ids exists anywhere. A rule that took the failed read for "no row" would
    // answer with a refusal or an empty list, and the row would fail below.
    Caller const caller { User { "u", "", "", Role::admin, std::nullopt, "" }, "s" };
    // The hub is running and names a course, so live_class_for has something to look up in the
    // database.
    HubState hub;
    hub.running = true;
    hub.course_id = "c";

    // The rules return results of different value types; this reduces each to its error, or to
    // nothing if it succeeded, so that they fit one table. It takes the result by value because
    // the error is moved out of it.
    auto failure = [](auto result) -> std::optional<Error> {
        if (result.ok())
            return std::nullopt;
        return std::move(result).take_error();
    };
    struct Case {
        char const* why;
        std::function<std::optional<Error>()> read;
    };
    Case const cases[] = {
        { "the first school", [&] { return failure(first_school_of_user(conn, "u")); } },
        { "a user of the school", [&] { return failure(check_user_in_school(conn, caller, "u")); } },
        { "a course of the school", [&] { return failure(find_course_in_school(conn, caller, "c")); } },
        { "the course rule", [&] { return failure(check_course_access(conn, caller, "c")); } },
        { "the list of pupils", [&] { return failure(course_roster(conn, "c")); } },
        { "the live class", [&] { return failure(live_class_for(conn, caller, hub)); } },
        { "an announcement", [&] { return failure(announcement_deletion(conn, caller, "a")); } },
        { "the portal's course rule", [&] { return failure(teacher_course_access(conn, caller, "c")); } },
        { "the portal's announcement rule", [&] { return failure(check_announcement_deletion(conn, caller, "a")); } },
        { "the portal's row of a course",
            [&] { return failure(course_of_row(conn, "SELECT course_id FROM assignments WHERE id = ?1", "a", "Gone")); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto failed = c.read();
        // No error here would mean that the rule gave an answer without having read anything.
        ASSERT_TRUE(failed);
        // The kind is what separates a broken database from a refusal, which would be not_found or
        // denied. The message is only printed to help when this fails.
        EXPECT_EQ(failed->kind, ErrorKind::internal) << failed->message;
    }
}

// Asks the shared rule and then the portal's wording of it about the same announcement. Both only
// decide: by_tess serves three rows, so a check that really deleted it would turn the later
// answers into no_announcement.
TEST(AnnouncementRule, WhoMayDelete)
{
    Scene s;
    // Inserts an announcement and returns its id, the only thing that tells otherwise equal rows
    // apart. Without a course it is a general one, without an author it belongs to nobody.
    auto post = [&](std::optional<std::string> course, std::optional<std::string> author) {
        auto id = new_uuid();
        fixtures::exec(s.app, "INSERT INTO announcements (id, course_id, title, body, author_id, created_at) "
                              "VALUES (?1, ?2, 'T', '', ?3, '2026-03-02T09:00:00+00:00')",
            { id, db::value_of(course), db::value_of(author) });
        return id;
    };
    auto by_tess = post(s.taught, s.tess);
    auto by_ann = post(s.taught, s.ann);
    auto unsigned_one = post(s.taught, std::nullopt);
    auto by_otto = post(s.taught, s.otto);
    auto to_everyone = post(std::nullopt, s.tess);

    using enum AnnouncementDenial;
    // The last two members have defaults, so a row for a caller who may delete can stop after its
    // denial. The member course is filled only where the denial is AnnouncementDenial::course, and
    // then says which course rule failed.
    struct Case {
        char const* why;
        std::string user;
        std::string school;
        std::string announcement;
        std::optional<AnnouncementDenial> denial;
        std::optional<CourseDenial> course = std::nullopt;
        // The portal's answer; the desktop's is "Access denied", or nothing
        // at all for what the caller cannot see.
        char const* portal = nullptr;
    };
    // A teacher needs both the course and the authorship. Tess teaches the course but didn't write
    // by_ann; Otto wrote by_otto but doesn't teach the course, and is refused for the course. Ann
    // needs no authorship in her own school, while Nils is stopped by the school. General
    // announcements turn this round: Tess may not delete even her own, and Nils may delete it from
    // another school.
    Case const cases[] = {
        { "the teacher's own, on their course", s.tess, {}, by_tess, std::nullopt },
        { "an administrator's, on the teacher's course", s.tess, {}, by_ann, not_author, std::nullopt,
            "You can only delete your own announcements" },
        { "one without an author", s.tess, {}, unsigned_one, not_author, std::nullopt,
            "You can only delete your own announcements" },
        { "own, on a course they do not teach", s.otto, {}, by_otto, course, CourseDenial::not_teacher,
            "You do not have access to this course" },
        { "an administrator of the course's school", s.ann, {}, by_tess, std::nullopt },
        { "an administrator of another school", s.nils, s.north, by_tess, course, CourseDenial::other_school,
            "Course not in your school" },
        { "a teacher's own general one", s.tess, {}, to_everyone, AnnouncementDenial::general, std::nullopt,
            "Cannot delete this announcement" },
        { "a general one, by an administrator of any school", s.nils, s.north, to_everyone, std::nullopt },
        { "none with that id", s.ann, {}, "nope", no_announcement, std::nullopt, "Announcement not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // An empty school in a row stands for MAIN; the rows for Nils pass north.
        auto caller = s.caller(c.user, c.school);
        auto verdict = s.with_conn([&](db::Connection& conn) { return announcement_deletion(conn, caller, c.announcement); });
        ASSERT_TRUE(verdict.ok()) << verdict.error();
        EXPECT_EQ(verdict->denial, c.denial);
        // Compared in every row, so a course reason that turns up beside another denial is caught
        // too.
        EXPECT_EQ(verdict->course, c.course);
        auto portal = s.with_conn([&](db::Connection& conn) { return check_announcement_deletion(conn, caller, c.announcement); });
        // A null text in the row means the portal lets the caller through. This is asserted
        // because the error is read next, and it exists only after a refusal.
        ASSERT_EQ(portal.ok(), c.portal == nullptr);
        if (c.portal) {
            EXPECT_EQ(portal.error(), c.portal);
        }
    }
}

} // namespace

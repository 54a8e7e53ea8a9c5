// A new password ends the account's desktop sessions in the other programs
// on the same data directory: halvorn-invoke as a process of its own beside
// a program in this one, each changing the password the other signed in
// with, whoever changes it (the account itself or an administrator).
#include "app/command_table.h"
#include "db/schema.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "programs/program_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using Json = nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

hv::db::DemoAccount demo(std::string const& role)
{
    for (auto const& account : hv::db::demo_accounts()) {
        if (account.role == role)
            return account;
    }
    throw std::runtime_error("no demo account " + role);
}

Json login_args(std::string const& email, std::string const& password)
{
    return { { "input", { { "email", email }, { "password", password } } } };
}

Json call_line(std::string const& name, Json args = Json::object())
{
    return { { "cmd", name }, { "args", std::move(args) } };
}

// halvorn-invoke over the data directory, kept running: one reply per call.
struct Invoke {
    hv::test::ProgramProcess process;
    explicit Invoke(std::string const& data_dir)
        : process({ HALVORN_BINARY_DIR "/halvorn-invoke", data_dir }, {}, hv::test::ProgramProcess::Read::standard_output)
    {
    }
    Json call(std::string const& name, Json args = Json::object())
    {
        process.send(call_line(name, std::move(args)).dump() + "\n");
        auto line = process.line();
        if (!line)
            throw std::runtime_error("halvorn-invoke ended: " + process.seen());
        return Json::parse(*line);
    }
};

std::string data_dir_of(fixtures::TestApp& app) { return std::filesystem::path(app.db_path()).parent_path().string(); }

} // namespace

TEST(PasswordChange, EndsTheAccountsSessionInTheOtherProgram)
{
    auto const teacher = demo("teacher");
    auto const admin = demo("admin");
    struct Case {
        char const* why;
        // Who changes the teacher's password in halvorn-invoke, and how.
        std::string email;
        std::string password;
        bool own;
    };
    Case const cases[] = {
        { "the teacher changes their own", teacher.email, teacher.password, true },
        { "an administrator sets it", admin.email, admin.password, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TestApp app;
        auto me = app.login(teacher.email, teacher.password);
        ASSERT_TRUE(me.ok()) << me.error();
        ASSERT_TRUE(app.call("list_courses").ok());

        Invoke other(data_dir_of(app));
        ASSERT_TRUE(other.call("login", login_args(c.email, c.password)).contains("ok"));
        if (!c.own) {
            auto main = fixtures::main_school(app);
            ASSERT_TRUE(other.call("set_active_school", { { "schoolId", main } }).contains("ok"));
        }
        Json input = { { "user_id", me.value()["id"] }, { "new_password", "changed-elsewhere" } };
        if (c.own)
            input["current_password"] = teacher.password;
        auto changed = other.call("set_user_password", { { "input", input } });
        ASSERT_TRUE(changed.contains("ok")) << changed.dump();
        // The program that changed it goes on, with the new password.
        EXPECT_TRUE(other.call("get_session")["ok"].is_object());
        EXPECT_TRUE(other.call("list_courses").contains("ok"));

        // This program's next command finds nobody signed in.
        EXPECT_EQ(app.call("list_courses").error(), "Not authenticated");
        EXPECT_EQ(app.call("get_session").value(), nullptr);
        EXPECT_EQ(app.call("get_tenancy_context").error(), "Not authenticated");
        // The new password signs in again.
        EXPECT_EQ(app.login(teacher.email, teacher.password).error(), "Invalid email or password");
        ASSERT_TRUE(app.login(teacher.email, "changed-elsewhere").ok());
        EXPECT_TRUE(app.call("list_courses").ok());
        other.process.close_input();
        EXPECT_EQ(other.process.exit_status(), 0);
    }
}

TEST(PasswordChange, EndsAHalvornInvokeSessionAndNoOtherAccounts)
{
    auto const teacher = demo("teacher");
    auto const student = demo("student");
    fixtures::TestApp app;
    Invoke as_teacher(data_dir_of(app));
    Invoke as_student(data_dir_of(app));
    ASSERT_TRUE(as_teacher.call("login", login_args(teacher.email, teacher.password)).contains("ok"));
    ASSERT_TRUE(as_student.call("login", login_args(student.email, student.password)).contains("ok"));

    // The teacher's own change, in this program, which goes on signed in.
    auto me = app.login(teacher.email, teacher.password).value();
    ASSERT_TRUE(app.call("set_user_password", { { "input", { { "user_id", me["id"] }, { "new_password", "changed-here" },
                                                     { "current_password", teacher.password } } } })
                    .ok());
    EXPECT_TRUE(app.call("list_courses").ok());
    EXPECT_EQ(app.call("get_session").value()["id"], me["id"]);

    EXPECT_EQ(as_teacher.call("list_courses"), (Json { { "error", "Not authenticated" } }));
    EXPECT_EQ(as_teacher.call("get_session"), (Json { { "ok", nullptr } }));
    // Another account's session is not touched.
    EXPECT_TRUE(as_student.call("get_student_dashboard").contains("ok"));
    EXPECT_EQ(as_student.call("get_session")["ok"]["email"], student.email);
    // A sign-in with the new password works there again.
    ASSERT_TRUE(as_teacher.call("login", login_args(teacher.email, "changed-here")).contains("ok"));
    EXPECT_TRUE(as_teacher.call("list_courses").contains("ok"));

    // A role changed by any program ends the session too, as the portal's.
    fixtures::exec(app, "UPDATE users SET role = 'parent' WHERE id = ?1", { me["id"].get<std::string>() });
    EXPECT_EQ(as_teacher.call("list_courses"), (Json { { "error", "Not authenticated" } }));
    EXPECT_EQ(app.call("list_courses").error(), "Not authenticated");
}

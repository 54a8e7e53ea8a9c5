// The schema of halvorn.db: the base tables, the probe-guarded migration
// steps that bring an older file up to date, and the demo seed.
#pragma once

#include "db/database.h"

#include <string>
#include <vector>

namespace hv::db {

// The four base batches; every statement is CREATE ... IF NOT EXISTS.
Result<Done> create_base_schema(Connection&);
// Every migration step in its fixed order; each probes first and runs, in one
// transaction of its own, only when its change is missing. A failing step
// leaves the file as it was before that step, so the next open redoes it.
Result<Done> run_migrations(Connection&);
// Fills a database whose users table is empty with the demo school data, in
// one transaction; a database with any user is left alone.
Result<Done> seed_demo_data(Connection&);

// The id of the school with exactly this code, creating it (with `name` and
// `created_at`) when there is none.
Result<std::string> get_or_create_school_by_code(Connection&, std::string const& code, std::string const& name,
    std::string const& created_at);

inline constexpr char const* demo_email_domain = "halvorn.local";

struct DemoAccount {
    std::string role; // "admin", "teacher", "student" or "parent"
    std::string name;
    std::string email;
    std::string password;
};

// The accounts the seed creates, in its order: administrator, teacher, pupil,
// parent. Each password comes from HALVORN_DEMO_ADMIN_PASSWORD,
// HALVORN_DEMO_TEACHER_PASSWORD, HALVORN_DEMO_STUDENT_PASSWORD or
// HALVORN_DEMO_PARENT_PASSWORD when that is set and not empty, else from the
// built-in default. The sign-in prefill and portal hints show these values.
std::vector<DemoAccount> demo_accounts();
// Whether every demo password keeps the rule of every password; refused with
// the variable's name first ("HALVORN_DEMO_ADMIN_PASSWORD: Password must be
// at least 6 characters"). The programs ask at their start, and the seed
// seeds nothing with a password that breaks it.
Result<Done> check_demo_passwords();

} // namespace hv::db

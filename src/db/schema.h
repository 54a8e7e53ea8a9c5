// The schema of halvorn.db: the base tables, the probe-guarded migration
// steps that bring an older file up to date, and the demo seed.
#pragma once

#include "db/database.h"

namespace hv::db {

// The four base batches; every statement is CREATE ... IF NOT EXISTS.
Result<Done> create_base_schema(Connection&);
// Every migration step in its fixed order; each probes first and runs, in one
// transaction of its own, only when its change is missing.
Result<Done> run_migrations(Connection&);
// Fills a database whose users table is empty with the demo school data.
Result<Done> seed_demo_data(Connection&);

} // namespace hv::db

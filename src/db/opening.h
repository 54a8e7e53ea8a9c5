// Opening a database with what the open found there: for the programs'
// start lines.
#pragma once

#include "db/database.h"

#include <memory>
#include <string>
#include <vector>

namespace hv {

// What `open_database_reporting` opened: the connection, whether the file
// was made by this open, and whether the demo school was seeded into it (a
// database without users, new or not).
struct OpenedDatabase {
    std::unique_ptr<db::Connection> conn;
    bool created = false;
    bool seeded = false;
};

// `open_database` (db/database.h), telling what it found.
Result<OpenedDatabase> open_database_reporting(std::string const& path);

namespace db {
// The names of the demo-password variables (db/schema.h) that are set and
// not empty, in the order of the accounts.
std::vector<std::string> demo_password_variables_set();
}

} // namespace hv

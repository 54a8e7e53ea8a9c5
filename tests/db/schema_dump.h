// Plain-text views of a database's schema and rows, for comparing files.
#pragma once

#include "db/database.h"

#include <string>
#include <vector>

namespace hv::db_test {

// Every table in name order with its columns (as `PRAGMA table_info` gives
// them), foreign keys and indexes (with their key columns), then any view or
// trigger. Throws when a query fails.
std::string schema_dump(db::Connection&);

// The rows `sql` answers, each as its values joined by "|", NULL as "NULL".
// Throws when the query fails.
std::vector<std::string> rows_of(db::Connection&, std::string const& sql);

// The checked-in listing of the current schema, tests/fixtures/schema_expected.txt.
std::string expected_schema_dump();

} // namespace hv::db_test

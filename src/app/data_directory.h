// The data directory that each program opens (the desktop application,
// halvorn_server and halvorn-invoke): made or tightened to owner-only, its
// temporary folder prepared, its halvorn.db opened, and what was found said
// on the standard error stream, so that a mistyped directory shows at once.
#pragma once

#include "base/result.h"

#include <memory>
#include <string>

namespace hv {

namespace db {
class Connection;
}

// The directory, absolute, as it is opened: a relative one is taken from the
// working directory. An empty one is refused ("The data directory is
// empty"), never taken for the working directory.
Result<std::string> absolute_data_directory(std::string const& dir);

// `dir` (absolute) and every missing parent made, `dir` owner-only (0700),
// and its temporary folder prepared, removing what a run that ended
// abruptly left there. The temporary folder's path.
Result<std::string> prepare_data_directory(std::string const& dir);

struct OpenedDataDatabase {
    std::unique_ptr<db::Connection> conn;
    std::string path;
};

// Opens `dir`/halvorn.db and writes to the standard error stream:
//   "Data directory: <dir>"
//   "Created a new database: <dir>/halvorn.db, with the demo accounts"
//     (when this start made the file)
//   "Added the demo accounts to <dir>/halvorn.db, which had no users"
//     (an existing file without users)
//   "HALVORN_DEMO_ADMIN_PASSWORD only seeds an empty database: <dir>/halvorn.db
//    already has users, and their passwords stay as they are"
//     (demo-password variables set for a database that has users)
// Failures are the database's errors.
Result<OpenedDataDatabase> open_data_database(std::string const& dir);

} // namespace hv

// How a messaging run reaches the database between its requests to the
// Cloud API, so that no request waits with the Database lock held.
#pragma once

#include "base/result.h"

#include <functional>

namespace hv::db {
class Connection;
}

namespace hv {

class Database;

// A command takes the lock for each step and sends with it released; the
// start-up pass holds it throughout and lends its connection.
using DbStep = std::function<Result<Done>(db::Connection&)>;
using DbAccess = std::function<Result<Done>(DbStep const&)>;
DbAccess lock_for_each_step(Database const&);
DbAccess lock_already_held(db::Connection&);

} // namespace hv

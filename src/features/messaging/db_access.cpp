// The two ways a messaging run reaches the database.
#include "features/messaging/db_access.h"

#include "db/database.h"

namespace hv {

DbAccess lock_for_each_step(Database const& database)
{
    return [database](DbStep const& step) -> Result<Done> {
        HV_TRY(auto db, database.lock());
        return step(db.conn());
    };
}

DbAccess lock_already_held(db::Connection& conn)
{
    return [&conn](DbStep const& step) { return step(conn); };
}

} // namespace hv

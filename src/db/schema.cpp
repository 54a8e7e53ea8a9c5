// Placeholder until the schema lands.
#include "db/schema.h"

namespace hv::db {
Result<Done> create_base_schema(Connection&) { return Done {}; }
Result<Done> run_migrations(Connection&) { return Done {}; }
Result<Done> seed_demo_data(Connection&) { return Done {}; }
}

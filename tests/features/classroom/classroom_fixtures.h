// Small helpers the classroom tests share.
#pragma once

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <string>

namespace hv::fixtures {

// The demo administrator, working in MAIN (their first school by name is
// another one).
inline void act_as_admin_of_main(TestApp& app)
{
    act_as(app, demo_user(app, "admin"));
    *app.state().active_school_id.lock().value() = main_school(app);
}

// The number of rows of `table`, as text.
inline std::string count_rows(TestApp& app, std::string const& table)
{
    return query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM " + table);
}

} // namespace hv::fixtures

// The headless server: placeholder that opens its database.
#include "db/database.h"
#include "lib/paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Makes the data directory first so the database file has somewhere to live; either failure goes
// to stderr and exits with 1.
int main()
{
    char const* env = std::getenv("HALVORN_DATA_DIR");
    // Set but empty counts as unset; otherwise the database path would become "/halvorn.db", in
    // the root directory.
    std::string dir = env && *env ? env : "/var/lib/halvorn";
    if (auto made = hv::create_directories(dir); !made.ok()) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    auto conn = hv::open_database(dir + "/halvorn.db");
    if (!conn.ok()) {
        std::fprintf(stderr, "%s\n", conn.error().c_str());
        return 1;
    }
    return 0;
}

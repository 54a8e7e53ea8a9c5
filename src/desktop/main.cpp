// Placeholder desktop entry: opens the database in the data directory.
#include "db/database.h"
#include "lib/paths.h"

#include <cstdio>

int main()
{
    auto dir = hv::resolve_app_data_dir();
    if (!dir.ok()) {
        std::fprintf(stderr, "failed to resolve app data directory: %s\n", dir.error().c_str());
        return 1;
    }
    if (auto made = hv::create_directories(dir.value()); !made.ok()) {
        std::fprintf(stderr, "failed to create app data directory: %s\n", made.error().c_str());
        return 1;
    }
    auto path = dir.value() + "/halvorn.db";
    auto conn = hv::open_database(path);
    if (!conn.ok()) {
        std::fprintf(stderr, "failed to initialize database: %s\n", conn.error().c_str());
        return 1;
    }
    std::printf("Database ready at %s\n", path.c_str());
    return 0;
}

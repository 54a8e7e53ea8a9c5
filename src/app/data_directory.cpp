// The data directory each program opens, and what it says about it.
#include "app/data_directory.h"

#include "base/paths.h"
#include "base/temp_file.h"
#include "db/database.h"
#include "db/opening.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace hv {

Result<std::string> absolute_data_directory(std::string const& dir)
{
    if (dir.empty())
        return Error { "The data directory is empty", ErrorKind::refused };
    std::error_code ec;
    auto absolute = std::filesystem::absolute(dir, ec);
    if (ec)
        return Error { ec.message() + ": " + dir, ErrorKind::internal };
    auto normal = absolute.lexically_normal();
    // "data/" names the same directory as "data".
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal.string();
}

Result<std::string> prepare_data_directory(std::string const& dir)
{
    HV_CHECK(create_data_directory(dir));
    // What a run that ended abruptly left goes before this one writes any.
    return prepare_temp_folder(dir);
}

static void say(std::string const& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// "A only seeds", "A and B only seed", "A, B and C only seed".
static std::string variables_that_only_seed(std::vector<std::string> const& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + (names.size() == 1 ? " only seeds" : " only seed");
}

Result<OpenedDataDatabase> open_data_database(std::string const& dir)
{
    auto path = (std::filesystem::path(dir) / "halvorn.db").string();
    HV_TRY(auto opened, open_database_reporting(path));
    say("Data directory: " + dir);
    if (opened.created)
        say("Created a new database: " + path + ", with the demo accounts");
    else if (opened.seeded)
        say("Added the demo accounts to " + path + ", which had no users");
    if (auto set = db::demo_password_variables_set(); !set.empty() && !opened.seeded) {
        say(variables_that_only_seed(set) + " an empty database: " + path
            + " already has users, and their passwords stay as they are");
    }
    std::fflush(stderr);
    return OpenedDataDatabase { std::move(opened.conn), std::move(path) };
}

} // namespace hv

// How a program that takes no arguments answers one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace hv::programs {

// Any argument is a question: how is the program run. `--help` or `-h` alone
// is answered on standard output with success, anything else on standard
// error with status 2; nothing starts. No argument: no answer.
inline std::optional<int> answer_arguments(int argc, char** argv, char const* usage)
{
    if (argc <= 1)
        return std::nullopt;
    std::string_view asked = argv[1];
    bool help = argc == 2 && (asked == "--help" || asked == "-h");
    std::fputs(usage, help ? stdout : stderr);
    return help ? EXIT_SUCCESS : 2;
}

} // namespace hv::programs

// Entry of the desktop application.
#include "programs/desktop/run.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

char const usage[] = "usage: halvorn\n"
                     "The Halvorn desktop application: opens its window on the display. It takes no arguments.\n"
                     "Its data directory is $XDG_DATA_HOME/com.halvorn.app (else ~/.local/share/com.halvorn.app),\n"
                     "written to standard error as an absolute path at each start, with a line when a new\n"
                     "database is made there. A database without users gets the demo accounts, whose passwords\n"
                     "come from HALVORN_DEMO_ADMIN_PASSWORD, HALVORN_DEMO_TEACHER_PASSWORD,\n"
                     "HALVORN_DEMO_STUDENT_PASSWORD and HALVORN_DEMO_PARENT_PASSWORD (at least 6 characters\n"
                     "each).\n";

} // namespace

int main(int argc, char** argv)
{
    // Any argument is a question: how is it run. Nothing starts: no window,
    // no data directory.
    if (argc > 1) {
        std::string_view asked = argv[1];
        bool help = argc == 2 && (asked == "--help" || asked == "-h");
        std::fputs(usage, help ? stdout : stderr);
        return help ? EXIT_SUCCESS : 2;
    }
    return hv::desktop::run();
}

// Entry of the desktop application.
#include "programs/desktop/run.h"
#include "programs/usage.h"

namespace {

// Passes the command line and the usage text to the shared argument check first, and starts the
// application only when that check yields no exit status.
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
    // No window and no data directory for a question.
    if (auto answered = hv::programs::answer_arguments(argc, argv, usage))
        return *answered;
    // Blocks until the window has closed and the event loop has ended. Its 0 then becomes the exit
    // status, since failures during start-up stop the process inside run().
    return hv::desktop::run();
}

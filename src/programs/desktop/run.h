// The desktop application's start-up routine.
#pragma once

namespace hv::desktop {

// Starts the shell, runs the setup step, opens the window "main" and runs
// the event loop until the window closes. Every failure on the way is a
// fatal stop. Answers the process's exit status.
int run();

} // namespace hv::desktop

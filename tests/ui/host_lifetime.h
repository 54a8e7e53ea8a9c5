// How a test host program lives: it prints where it listens, then serves
// until its standard input closes or it receives SIGTERM, SIGINT or SIGHUP.
#pragma once

#include <signal.h>

#include <cstdint>

namespace hv::test_host {

// Blocks the stop signals in the calling thread, and so in every thread it
// starts afterwards, so that only wait_for_stop receives them and the host
// always gets to clean up. Called first in main, before any thread starts.
sigset_t block_stop_signals();

// Prints "http://127.0.0.1:<port>/" on one line, then returns once a stop
// signal arrives or standard input closes (a test runner that goes away
// closes it).
void announce_and_wait_for_stop(sigset_t const& stop_signals, std::uint16_t port);

} // namespace hv::test_host

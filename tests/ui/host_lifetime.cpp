/*
 * Turns the end of standard input into a SIGTERM, so that one sigwait on the blocked signals
 * covers both ways of stopping.
 */
#include "ui/host_lifetime.h"

#include <unistd.h>

#include <iostream>
#include <thread>

namespace hv::test_host {

sigset_t block_stop_signals()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int s : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&stop_signals, s);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

void announce_and_wait_for_stop(sigset_t const& stop_signals, std::uint16_t port)
{
    std::cout << "http://127.0.0.1:" << port << "/" << std::endl;

    // Detached, because its read may still be blocking when a signal ends the wait first.
    std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
        ::kill(::getpid(), SIGTERM);
    }).detach();

    int received = 0;
    sigwait(&stop_signals, &received);
}

} // namespace hv::test_host

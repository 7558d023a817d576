#include "cli/signals.h"

#include <cstring>

volatile sig_atomic_t stop_requested = 0;

void stop_signal_handler(int) { stop_requested = 1; }

void install_stop_handlers(void) {
    signal(SIGINT, stop_signal_handler);
    signal(SIGTERM, stop_signal_handler);
    signal(SIGHUP, stop_signal_handler);
}

static void child_ended(int) {}

void install_child_wakeup(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = child_ended;
    sigemptyset(&sa.sa_mask);
    // Restart interrupted reads and writes; sleeps return early regardless.
    sa.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
}

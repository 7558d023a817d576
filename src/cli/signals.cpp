#include "cli/signals.h"

#include <cstring>

volatile sig_atomic_t stop_requested = 0;

void stop_signal_handler(int) { stop_requested = 1; }

void install_stop_handlers(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = stop_signal_handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a call that blocks (a status line into a pipe nobody
    // reads) returns, and the run ends as asked.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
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

void ignore_file_size_signal(void) { signal(SIGXFSZ, SIG_IGN); }

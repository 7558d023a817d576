#include "cli/signals.h"

volatile sig_atomic_t stop_requested = 0;

void stop_signal_handler(int) { stop_requested = 1; }

void install_stop_handlers(void) {
    signal(SIGINT, stop_signal_handler);
    signal(SIGTERM, stop_signal_handler);
    signal(SIGHUP, stop_signal_handler);
}

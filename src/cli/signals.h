// The stop request: SIGINT, SIGTERM and SIGHUP set a flag that the batch loop
// and the worker supervision read; nothing else happens in the handler.
#ifndef KALVENOR_SIGNALS_H
#define KALVENOR_SIGNALS_H

#include <csignal>

// 0 at start, 1 once a stop signal arrived; never cleared.
extern volatile sig_atomic_t stop_requested;

// Sets stop_requested to 1.
void stop_signal_handler(int sig);

// Installs stop_signal_handler for SIGINT, SIGTERM and SIGHUP, without
// restarting the call a signal interrupts, so that nothing blocks a stop.
void install_stop_handlers(void);

// Ignores SIGXFSZ: a write past a file-size limit then fails as a write and
// is reported as one, wherever the conversion runs.
void ignore_file_size_signal(void);

// Makes a worker's end interrupt the supervision's sleep (an empty SIGCHLD
// handler, not called for stops and continues), so that a finished file is
// collected at once instead of at the end of the current slice. Replaces an
// inherited "ignore", which would reap the workers behind our back.
void install_child_wakeup(void);

#endif

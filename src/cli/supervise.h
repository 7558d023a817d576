// The supervision of every running worker by one loop: woken by a worker's
// end, by its reports, by a stop request, or when a worker's duty cycle is
// due to switch. Under a CPU share below 100 each worker runs for its run
// slice and is held stopped for the rest of its own 100 ms cycle, counted
// from its start, so that every worker gets about that share of a
// processor, however many run.
#ifndef KALVENOR_SUPERVISE_H
#define KALVENOR_SUPERVISE_H

#include <cstdint>
#include <cstdio>

#include "cli/worker.h"

// Microseconds of a monotonic clock.
int64_t supervise_now_us(void);

// Begins the duty cycle of a worker just started (share: 40, 60 or 100).
void supervise_begin(Worker *w, int share);

// Waits until one of the n workers has ended (and collects it: w->collected
// with its status), has reported, or a stop is requested, for at most
// 100 ms; applies every duty-cycle switch that falls due meanwhile. The
// workers' reports go to out as PROG lines, flushed. Returns the number of
// workers found ended. Signals that end the wait cannot be lost: SIGCHLD
// and the stop signals are held between the last look and the sleep.
int supervise_step(Worker *const *workers, int n, int share, FILE *out, const ProcessOps *ops);

// Ends each of the n workers not yet collected (continued, then killed) and
// waits for every one; their pipes are closed unread.
void supervise_stop_all(Worker *const *workers, int n, const ProcessOps *ops);

#endif

#include "cli/supervise.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "cli/signals.h"

namespace {

const int64_t kCycleUs = 100000;

int64_t run_slice_us(int share) { return share * 1000; }
int64_t stop_slice_us(int share) { return (100 - share) * 1000; }

// The blocking wait that follows a failed look: a stopped worker could not
// end, so it is continued first.
void wait_blocking(Worker *w, const ProcessOps *ops) {
    kill(w->pid, SIGCONT);
    w->stopped = 0;
    for (;;) {
        if (ops->wait_child(w->pid, &w->status, 0) == w->pid) {
            w->collected = 1;
            return;
        }
        if (errno != EINTR) {
            // The system cannot tell how it ended: never read as success.
            w->collected = 0;
            w->status = 0;
            w->eof = 1;
            w->pid = -1;
            return;
        }
    }
}

// Returns 1 when w has ended (collected, or lost to the system).
int look(Worker *w, const ProcessOps *ops) {
    if (w->pid < 0 || w->collected) return 0;
    int status = 0;
    pid_t r = ops->wait_child(w->pid, &status, WNOHANG);
    if (r == w->pid) {
        w->status = status;
        w->collected = 1;
        return 1;
    }
    if (r < 0 && errno != EINTR) {
        wait_blocking(w, ops);
        return 1;
    }
    return 0;
}

bool ended(const Worker *w) { return w->collected || w->pid < 0; }

// Stops or continues the workers whose switch is due; returns the time of
// the next switch of any of them (or now + a cycle).
int64_t apply_duty_cycle(Worker *const *workers, int n, int share, int64_t now) {
    int64_t next = now + kCycleUs;
    if (share >= 100) return next;
    for (int i = 0; i < n; i++) {
        Worker *w = workers[i];
        if (ended(w)) continue;
        if (w->next_switch_us <= now) {
            kill(w->pid, w->stopped ? SIGCONT : SIGSTOP);
            w->stopped = !w->stopped;
            // Late (the front end was held up): a fresh slice from now, not
            // a burst of switches to catch up.
            w->next_switch_us = now + (w->stopped ? stop_slice_us(share) : run_slice_us(share));
        }
        if (w->next_switch_us < next) next = w->next_switch_us;
    }
    return next;
}

}  // namespace

int64_t supervise_now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void supervise_begin(Worker *w, int share) {
    w->stopped = 0;
    w->next_switch_us = supervise_now_us() + (share >= 100 ? kCycleUs : run_slice_us(share));
}

int supervise_step(Worker *const *workers, int n, int share, FILE *out, const ProcessOps *ops) {
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGCHLD);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &before);

    int found = 0;
    for (int i = 0; i < n; i++) found += look(workers[i], ops);
    if (found == 0 && !stop_requested) {
        int64_t now = supervise_now_us();
        int64_t next = apply_duty_cycle(workers, n, share, now);
        struct pollfd fds[256];
        int count = 0;
        for (int i = 0; i < n && count < 256; i++) {
            Worker *w = workers[i];
            if (w->fd < 0 || w->eof || ended(w)) continue;
            fds[count].fd = w->fd;
            fds[count].events = POLLIN;
            fds[count].revents = 0;
            count++;
        }
        int64_t wait_us = next - now;
        if (wait_us < 0) wait_us = 0;
        struct timespec timeout = {(time_t)(wait_us / 1000000), (long)(wait_us % 1000000) * 1000};
        // The signals held above are let in only while sleeping: one that
        // came after the last look ends this sleep at once.
        ppoll(fds, (nfds_t)count, &timeout, &before);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // Reports are whole lines of the front end's own: never mixed with
    // another worker's.
    int lines = 0;
    for (int i = 0; i < n; i++)
        if (workers[i]->fd >= 0) lines += worker_read(workers[i], out);
    if (lines > 0) {
        // Answered only once out: a reader that stops reading holds them.
        fflush(out);
        for (int i = 0; i < n; i++) worker_answer(workers[i]);
    }
    return found;
}

void supervise_stop_all(Worker *const *workers, int n, const ProcessOps *ops) {
    for (int i = 0; i < n; i++) {
        Worker *w = workers[i];
        if (ended(w)) continue;
        kill(w->pid, SIGCONT);
        kill(w->pid, SIGKILL);
    }
    for (int i = 0; i < n; i++) {
        Worker *w = workers[i];
        if (!ended(w)) wait_blocking(w, ops);
        if (w->fd >= 0) close(w->fd);
        w->fd = -1;
        w->eof = 1;
    }
}

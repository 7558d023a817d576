// One conversion in a worker process under the CPU duty cycle: the worker
// calls kalvenor_convert once and hands back its result code as exit status
// and its message through a pipe; the parent supervises it, stops and
// continues it on a 100 ms cycle, and kills it on a stop request.
#ifndef KALVENOR_WORKER_H
#define KALVENOR_WORKER_H

#include <sys/types.h>

enum { WORKER_MESSAGE_SIZE = 512 };

// The process steps of run_worker, replaceable for tests.
struct ProcessOps {
    int (*make_pipe)(int fds[2]);                            // like pipe(2)
    pid_t (*make_child)(void);                               // like fork(2)
    pid_t (*wait_child)(pid_t pid, int *status, int flags);  // like waitpid(2)
};
extern const ProcessOps process_system_ops;

// Converts source into out_fd (an empty file, named out_name in messages),
// in a worker (share: 40, 60 or 100 percent of a processor) or, when no pipe
// or no process can be had, in this process. Returns 0 on success, else
// non-zero with a non-empty message (at most WORKER_MESSAGE_SIZE bytes with
// its terminator). The worker has always ended when this returns. The worker
// leaves no core file, and a file-size limit fails its write, not the worker.
int run_worker(const char *source, int out_fd, const char *out_name, int share, char *message,
               const ProcessOps *ops);

// The path without a worker: kalvenor_convert_fd here, its result decides.
// On failure the message is never empty.
int convert_in_process(const char *source, int out_fd, const char *out_name, char *message);

// Judges a worker's end: stopped (a stop was requested), collected (status
// holds its real wait status) and the message it sent. Returns 0 only for a
// collected worker that exited with 0 and no stop; on failure the message is
// replaced where needed ("Interrupted", the crash text) and never empty.
int worker_decide(int stopped, int collected, int status, char *message);

#endif

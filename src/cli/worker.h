// One conversion in a worker process: the worker calls kalvenor_convert_fd
// (or the job's other task) once and hands back its result code as exit
// status, and its progress reports and message through a channel of its
// own (a socket pair). Only the front end writes status lines, so lines of
// different workers can never mix: it reads the channel and prints each
// report as a whole line. It answers every report once its line is out; a
// worker with WORKER_REPORTS_AHEAD reports unanswered waits, so that, as
// with one process, a reader that stops reading holds the conversions too.
// The supervision of the running workers is supervise.h's.
#ifndef KALVENOR_WORKER_H
#define KALVENOR_WORKER_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

enum { WORKER_MESSAGE_SIZE = 512 };

// The process steps of a worker's life, replaceable for tests.
struct ProcessOps {
    int (*make_channel)(int fds[2]);                         // like socketpair(2), streams
    pid_t (*make_child)(void);                               // like fork(2)
    pid_t (*wait_child)(pid_t pid, int *status, int flags);  // like waitpid(2)
};
extern const ProcessOps process_system_ops;

// A library call that makes one output of a source into an open file, as
// kalvenor_convert_fd, kalvenor_extract_fd and kalvenor_thumbnail do.
typedef int (*WorkerTask)(const char *source, int fd, const char *name, char *message, int size);

// What a worker is to do.
struct WorkerJob {
    const char *source;    // the raw file
    int out_fd;            // its empty temporary file
    const char *out_name;  // that file's name, for messages
    int progress;          // non-zero: send progress reports
    int threads;           // threads the conversion may use (the front end keeps one)
    WorkerTask task;       // null: kalvenor_convert_fd
};

// How the worker's channel carries its reports: 8-byte records of two int32
// (progress, phase end) in the host's order, written whole; after the
// conversion one record {-1, -1}, then the message's bytes (no terminator).
// The front end answers each report with one byte.
enum { WORKER_RECORD_SIZE = 8, WORKER_REPORTS_AHEAD = 16 };

// A running (or ended) worker, as the front end sees it.
struct Worker {
    pid_t pid;
    int fd;            // the front end's end of its channel (non-blocking), -1 once closed
    int eof;           // the channel has reached its end
    int answers_owed;  // reports printed but not answered yet
    int collected;     // its end was collected; status holds its wait status
    int status;
    int stopped;       // held by SIGSTOP now (duty cycle)
    int64_t next_switch_us;  // monotonic time of its next stop or continue
    const char *source;      // for its PROG lines
    // Reading the channel: a record in part, and the message once it began.
    unsigned char partial[WORKER_RECORD_SIZE];
    int partial_len;
    int in_message;
    char message[WORKER_MESSAGE_SIZE];
    int message_len;
};

// Starts a worker for job into w. Returns 0, or -1 when no channel or
// process could be had (nothing is left open then). Standard output is
// flushed first, so that nothing buffered is written twice. The worker
// closes every descriptor but 0, 2 and its own two, and has /dev/null for
// standard output.
int worker_start(Worker *w, const WorkerJob *job, const ProcessOps *ops);

// Takes what w's channel has to give without blocking: its reports as PROG
// lines into out (not flushed; each owes an answer), its message into
// w->message. Sets w->eof at the channel's end. Returns the number of PROG
// lines written.
int worker_read(Worker *w, FILE *out);

// Answers the reports whose lines are out (flushed); never blocks.
void worker_answer(Worker *w);

// Reads w's channel to its end (w has ended) and closes it.
void worker_drain(Worker *w, FILE *out);

// The path without a worker: the task (null: kalvenor_convert_fd) here, its
// result decides, with PROG lines on standard output when progress is
// non-zero. On failure the message is never empty.
int convert_in_process(const char *source, int out_fd, const char *out_name, char *message,
                       WorkerTask task = nullptr, int progress = 0);

// Judges a worker's end: stopped (a stop was requested), collected (status
// holds its real wait status), whether its end mark came (reported) and the
// message it sent. Returns 0 only for a collected worker that exited with 0,
// sent its end mark and was not stopped: a process that ends with 0 without
// having said so (a library calling exit, a runtime giving up) has not
// converted anything. On failure the message is replaced where needed
// ("Interrupted", the crash text, the silent end) and never empty.
int worker_decide(int stopped, int collected, int status, int reported, char *message);

#endif

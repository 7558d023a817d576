#include "cli/worker.h"

#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/descriptors.h"
#include "cli/status.h"
#include "kalvenor.h"

static int system_channel(int fds[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
static pid_t system_fork(void) { return fork(); }
static pid_t system_wait(pid_t pid, int *status, int flags) { return waitpid(pid, status, flags); }

const ProcessOps process_system_ops = {system_channel, system_fork, system_wait};

static void put_message(char *message, const char *en, const char *ja) {
    snprintf(message, WORKER_MESSAGE_SIZE, "%s", kalvenor_is_english() ? en : ja);
}

static void ensure_message(char *message) {
    if (!message[0]) put_message(message, "Unknown error", "不明なエラー");
}

int convert_in_process(const char *source, int out_fd, const char *out_name, char *message,
                       WorkerTask task, int progress) {
    message[0] = '\0';
    if (!task) task = kalvenor_convert_fd;
    // The PROG lines name the file: the source is the reports' context.
    kalvenor_set_progress_context(progress ? print_prog_line : nullptr,
                                  const_cast<char *>(source));
    int result = task(source, out_fd, out_name, message, WORKER_MESSAGE_SIZE);
    if (result != 0) ensure_message(message);
    return result;
}

int worker_decide(int stopped, int collected, int status, int reported, char *message) {
    int result;
    if (stopped) {
        put_message(message, "Interrupted", "中断されました");
        result = -1;
    } else if (!collected) {
        result = -1;
    } else if ((status & 0x7f) != 0) {
        snprintf(message, WORKER_MESSAGE_SIZE,
                 kalvenor_is_english() ? "The conversion crashed (signal %d)"
                                       : "変換処理が異常終了しました(シグナル %d)",
                 status & 0x7f);
        result = -1;
    } else {
        result = (status >> 8) & 0xff;
        if (result == 0 && reported) return 0;
        if (result == 0) {
            put_message(message, "The conversion ended without reporting its result",
                        "変換処理が結果を報告せずに終了しました");
            result = -1;
        }
    }
    ensure_message(message);
    return result;
}

// The worker's end of its channel, for its progress reports, and how many
// of them the front end has not answered yet (-1: it no longer answers).
struct ReportChannel {
    int fd;
    int unanswered;
};

static bool write_all(int fd, const void *data, size_t n) {
    const char *p = (const char *)data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// A record is far below PIPE_BUF: each one arrives whole.
static void send_record(int fd, int32_t a, int32_t b) {
    int32_t record[2] = {a, b};
    write_all(fd, record, sizeof record);
}

static void report_progress_record(void *context, int progress, int phase_end) {
    ReportChannel *c = static_cast<ReportChannel *>(context);
    send_record(c->fd, progress, phase_end);
    if (c->unanswered < 0 || ++c->unanswered < WORKER_REPORTS_AHEAD) return;
    while (c->unanswered >= WORKER_REPORTS_AHEAD) {
        char answers[WORKER_REPORTS_AHEAD];
        ssize_t n = read(c->fd, answers, (size_t)c->unanswered);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            c->unanswered = -1;
            return;
        }
        c->unanswered -= (int)n;
    }
}

[[noreturn]] static void worker_main(int write_fd, const WorkerJob *job, pid_t parent) {
#ifdef __linux__
    // A worker left behind by a killed front end, perhaps in its stop slice,
    // would otherwise stay for ever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
#else
    (void)parent;
#endif
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The status lines are the front end's alone.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        if (null_fd != 1) close(null_fd);
    }
    int keep[2] = {write_fd, job->out_fd};
    descriptors_close_except(keep, 2);
    // A crash costs one file, not 50 MB of core file in the user's folder.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Past a file-size limit the write fails and says so; the signal would
    // end the worker without a word.
    signal(SIGXFSZ, SIG_IGN);
    ReportChannel channel = {write_fd, 0};
    kalvenor_set_progress_context(job->progress ? report_progress_record : nullptr, &channel);
    kalvenor_set_threads(job->threads);
    char buffer[WORKER_MESSAGE_SIZE];
    buffer[0] = '\0';
    WorkerTask task = job->task ? job->task : kalvenor_convert_fd;
    int result = task(job->source, job->out_fd, job->out_name, buffer, WORKER_MESSAGE_SIZE);
    send_record(write_fd, -1, -1);
    write_all(write_fd, buffer, strlen(buffer));
    close(write_fd);
    // An exit status keeps 8 bits: no failure may read as 0.
    _exit(result >= 0 && result <= 255 ? result : 1);
}

int worker_start(Worker *w, const WorkerJob *job, const ProcessOps *ops) {
    memset(w, 0, sizeof *w);
    w->pid = -1;
    w->fd = -1;
    w->source = job->source;
    int fds[2];
    if (ops->make_channel(fds) != 0) return -1;
    // Nothing buffered may be written a second time by the worker.
    fflush(stdout);
    pid_t parent = getpid();
    pid_t pid = ops->make_child();
    if (pid < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) worker_main(fds[1], job, parent);
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    w->pid = pid;
    w->fd = fds[0];
    return 0;
}

// Takes bytes of the pipe: whole records become PROG lines, until the
// message's mark; after it, the message.
static int take(Worker *w, const unsigned char *p, size_t n, FILE *out) {
    int lines = 0;
    while (n > 0) {
        if (w->in_message) {
            size_t room = WORKER_MESSAGE_SIZE - 1 - (size_t)w->message_len;
            size_t k = n < room ? n : room;
            memcpy(w->message + w->message_len, p, k);
            w->message_len += (int)k;
            w->message[w->message_len] = '\0';
            return lines;  // the rest does not fit and is dropped
        }
        size_t k = WORKER_RECORD_SIZE - (size_t)w->partial_len;
        if (k > n) k = n;
        memcpy(w->partial + w->partial_len, p, k);
        w->partial_len += (int)k;
        p += k;
        n -= k;
        if (w->partial_len < WORKER_RECORD_SIZE) break;
        w->partial_len = 0;
        int32_t record[2];
        memcpy(record, w->partial, sizeof record);
        if (record[0] == -1 && record[1] == -1) {
            w->in_message = 1;
        } else {
            print_prog_line_to(out, w->source, record[0], record[1]);
            w->answers_owed++;
            lines++;
        }
    }
    return lines;
}

int worker_read(Worker *w, FILE *out) {
    int lines = 0;
    while (w->fd >= 0 && !w->eof) {
        unsigned char buffer[4096];
        ssize_t n = read(w->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // EAGAIN: nothing more for now; anything else ends the pipe.
            if (errno != EAGAIN && errno != EWOULDBLOCK) w->eof = 1;
            break;
        }
        if (n == 0) {
            w->eof = 1;
            break;
        }
        lines += take(w, buffer, (size_t)n, out);
    }
    return lines;
}

void worker_answer(Worker *w) {
    char answers[64] = {0};
    while (w->answers_owed > 0 && w->fd >= 0) {
        size_t n = w->answers_owed < 64 ? (size_t)w->answers_owed : 64;
        // A worker that has gone must not end the front end with SIGPIPE.
        ssize_t sent = send(w->fd, answers, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        w->answers_owed -= (int)sent;
    }
    w->answers_owed = 0;
}

void worker_drain(Worker *w, FILE *out) {
    worker_read(w, out);
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
    w->eof = 1;
}

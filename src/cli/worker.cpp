#include "cli/worker.h"

#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/signals.h"
#include "kalvenor.h"

static int system_pipe(int fds[2]) { return pipe(fds); }
static pid_t system_fork(void) { return fork(); }
static pid_t system_wait(pid_t pid, int *status, int flags) { return waitpid(pid, status, flags); }

const ProcessOps process_system_ops = {system_pipe, system_fork, system_wait};

static void put_message(char *message, const char *en, const char *ja) {
    snprintf(message, WORKER_MESSAGE_SIZE, "%s", kalvenor_is_english() ? en : ja);
}

static void ensure_message(char *message) {
    if (!message[0]) put_message(message, "Unknown error", "不明なエラー");
}

int convert_in_process(const char *source, int out_fd, const char *out_name, char *message) {
    message[0] = '\0';
    int result = kalvenor_convert_fd(source, out_fd, out_name, message, WORKER_MESSAGE_SIZE);
    if (result != 0) ensure_message(message);
    return result;
}

int worker_decide(int stopped, int collected, int status, char *message) {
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
        if (result == 0) return 0;
    }
    ensure_message(message);
    return result;
}

[[noreturn]] static void worker_main(int write_fd, int read_fd, const char *source, int out_fd,
                                     const char *out_name, pid_t parent) {
#ifdef __linux__
    // A worker left behind by a killed front end, perhaps in its stop slice,
    // would otherwise stay for ever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
#else
    (void)parent;
#endif
    close(read_fd);
    // A crash costs one file, not 50 MB of core file in the user's folder.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Past a file-size limit the write fails and says so; the signal would
    // end the worker without a word.
    signal(SIGXFSZ, SIG_IGN);
    char buffer[WORKER_MESSAGE_SIZE];
    buffer[0] = '\0';
    int result = kalvenor_convert_fd(source, out_fd, out_name, buffer, WORKER_MESSAGE_SIZE);
    size_t len = strlen(buffer);
    if (len > 0) {
        ssize_t written = write(write_fd, buffer, len);
        (void)written;
    }
    close(write_fd);
    // An exit status keeps 8 bits: no failure may read as 0.
    _exit(result >= 0 && result <= 255 ? result : 1);
}

// False when a signal (the worker's end, a stop request) cut the sleep short.
static bool pause_us(int microseconds) { return usleep((useconds_t)microseconds) == 0; }

// Waits for the worker's end; returns 1 with its wait status, or 0 when the
// system cannot tell how it ended.
static int supervise(pid_t pid, int share, const ProcessOps *ops, int *status) {
    for (;;) {
        pid_t r = ops->wait_child(pid, status, WNOHANG);
        if (r == pid) return 1;
        if (r < 0 && errno != EINTR) {
            // Never read as success: wait for the worker's real end.
            for (;;) {
                if (ops->wait_child(pid, status, 0) == pid) return 1;
                if (errno != EINTR) return 0;
            }
        }
        if (stop_requested) {
            kill(pid, SIGCONT);
            kill(pid, SIGKILL);
            for (;;) {
                if (ops->wait_child(pid, status, 0) == pid) return 1;
                if (errno != EINTR) return 0;
            }
        }
        if (share >= 100) {
            pause_us(100000);
        } else {
            // Ended during its run slice: collect it rather than stop it.
            if (!pause_us(share * 1000)) continue;
            kill(pid, SIGSTOP);
            pause_us((100 - share) * 1000);
            kill(pid, SIGCONT);
        }
    }
}

int run_worker(const char *source, int out_fd, const char *out_name, int share, char *message,
               const ProcessOps *ops) {
    message[0] = '\0';
    int fds[2];
    if (ops->make_pipe(fds) != 0) return convert_in_process(source, out_fd, out_name, message);
    // Nothing buffered may be written a second time by the worker.
    fflush(stdout);
    pid_t parent = getpid();
    pid_t pid = ops->make_child();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return convert_in_process(source, out_fd, out_name, message);
    }
    if (pid == 0) worker_main(fds[1], fds[0], source, out_fd, out_name, parent);

    close(fds[1]);
    int status = 0;
    int collected = supervise(pid, share, ops, &status);

    // The worker has ended (or cannot be waited for): never block here.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ssize_t n = read(fds[0], message, WORKER_MESSAGE_SIZE - 1);
    message[n > 0 ? n : 0] = '\0';
    close(fds[0]);
    return worker_decide(stop_requested, collected, status, message);
}

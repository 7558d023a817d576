#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "cli/signals.h"
#include "cli/supervise.h"
#include "cli/worker.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

// Stand-in workers: a real child process that does what the test says with
// the pipe that worker_start made, instead of a conversion.
int pipe_fds[2];
void (*child_body)(int write_fd);
int forks;
int wait_failures;  // non-blocking waits to fail with ECHILD
int blocking_wait_fails;

int recording_pipe(int fds[2]) {
    int r = socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    pipe_fds[0] = fds[0];
    pipe_fds[1] = fds[1];
    return r;
}

pid_t scripted_fork() {
    forks++;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        child_body(pipe_fds[1]);
        _exit(99);
    }
    return pid;
}

pid_t flaky_wait(pid_t pid, int *status, int flags) {
    if ((flags & WNOHANG) && wait_failures > 0) {
        wait_failures--;
        errno = ECHILD;
        return -1;
    }
    if (!(flags & WNOHANG) && blocking_wait_fails) {
        errno = ECHILD;
        return -1;
    }
    return waitpid(pid, status, flags);
}

int failing_pipe(int *) {
    errno = EMFILE;
    return -1;
}
pid_t failing_fork() {
    errno = EAGAIN;
    return -1;
}

const ProcessOps scripted = {recording_pipe, scripted_fork, flaky_wait};

void send(int fd, const void *data, size_t n) {
    ssize_t w = write(fd, data, n);
    (void)w;
}

void record(int fd, int32_t a, int32_t b) {
    int32_t r[2] = {a, b};
    send(fd, r, sizeof r);
}

// The message as a worker sends it: after its mark.
void say(int fd, const char *text) {
    record(fd, -1, -1);
    send(fd, text, strlen(text));
}

struct Outcome {
    int result;
    std::string message;
    std::string lines;  // the PROG lines relayed
};

// Runs one stand-in worker to its end under the supervision, as the batch
// would, and judges it.
Outcome run(void (*body)(int), int share = 100) {
    child_body = body;
    Worker w;
    WorkerJob job = {"in.NEF", -1, "out.dng", 1, 1, nullptr};
    EXPECT_EQ(worker_start(&w, &job, &scripted), 0);
    supervise_begin(&w, share);
    CapturedStream lines;
    FILE *out = lines.stream();
    Worker *list[1] = {&w};
    for (int i = 0; i < 2000 && !w.collected && w.pid >= 0; i++) {
        if (stop_requested) {
            supervise_stop_all(list, 1, &scripted);
            break;
        }
        supervise_step(list, 1, share, out, &scripted);
    }
    worker_drain(&w, out);
    Outcome o;
    o.lines = lines.text();
    char message[WORKER_MESSAGE_SIZE];
    memcpy(message, w.message, sizeof message);
    o.result = worker_decide(stop_requested, w.collected, w.status, w.in_message, message);
    o.message = message;
    return o;
}

class CliWorker : public ::testing::Test {
protected:
    void SetUp() override {
        kalvenor_set_english(1);
        stop_requested = 0;
        forks = 0;
        wait_failures = 0;
        blocking_wait_fails = 0;
    }
    void TearDown() override { stop_requested = 0; }
};

}  // namespace

TEST_F(CliWorker, ExitCodeAndMessageOfTheWorkerDecide) {
    Outcome o = run([](int fd) {
        say(fd, "Cannot read the file");
        _exit(3);
    });
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(o.message, "Cannot read the file");

    o = run([](int) { _exit(4); });
    EXPECT_NE(o.result, 0);
    EXPECT_EQ(o.message, "Unknown error");

    o = run([](int fd) {
        say(fd, "a message that does not matter");
        _exit(0);
    });
    EXPECT_EQ(o.result, 0);

    // Exit 0 without the end mark: a runtime or library ended the worker.
    o = run([](int) { _exit(0); });
    EXPECT_NE(o.result, 0);
    EXPECT_EQ(o.message, "The conversion ended without reporting its result");

    // The message is cut at 511 bytes, never overflowing the buffer.
    o = run([](int fd) {
        std::string big(2000, 'm');
        say(fd, big.c_str());
        _exit(2);
    });
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(o.message, std::string(511, 'm'));
    EXPECT_EQ(forks, 5);
}

TEST_F(CliWorker, ReportsBecomeWholeProgLinesOfTheFrontEnd) {
    // Records written in pieces, a torn one at the end (a worker killed in
    // the middle of one): whole records are lines, the torn one nothing.
    Outcome o = run([](int fd) {
        record(fd, 0, 20);
        int32_t r[2] = {500, 680};
        const char *bytes = (const char *)r;
        for (size_t i = 0; i < sizeof r; i++) {
            send(fd, bytes + i, 1);
            usleep(1000);
        }
        record(fd, 1000, 1000);
        say(fd, "Cannot read the file");
        _exit(3);
    });
    EXPECT_EQ(o.lines, "PROG\tin.NEF\t0\t20\nPROG\tin.NEF\t500\t680\nPROG\tin.NEF\t1000\t1000\n");
    EXPECT_EQ(o.message, "Cannot read the file");

    o = run([](int fd) {
        record(fd, 30, 680);
        send(fd, "\x01\x02\x03", 3);
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    });
    EXPECT_EQ(o.lines, "PROG\tin.NEF\t30\t680\n");
    EXPECT_EQ(o.message, "The conversion crashed (signal 11)");
}

TEST_F(CliWorker, ACrashedWorkerIsAFailureWithItsSignal) {
    for (int share : {100, 40}) {
        Outcome o = run([](int fd) {
            say(fd, "half a message");
            signal(SIGSEGV, SIG_DFL);
            raise(SIGSEGV);
        }, share);
        EXPECT_NE(o.result, 0);
        EXPECT_EQ(o.message, "The conversion crashed (signal 11)");
    }
    kalvenor_set_english(0);
    Outcome o = run([](int) { raise(SIGKILL); });
    EXPECT_EQ(o.message, "変換処理が異常終了しました(シグナル 9)");
}

TEST_F(CliWorker, AStopRequestKillsTheWorkerAndWins) {
    // The worker would run for ever, stopped by the duty cycle or not.
    for (int share : {100, 60}) {
        stop_requested = 1;
        Outcome o = run([](int fd) {
            say(fd, "converting");
            for (;;) pause();
        }, share);
        EXPECT_NE(o.result, 0);
        EXPECT_EQ(o.message, "Interrupted");
    }
    // Even a worker that succeeded before the stop was seen.
    kalvenor_set_english(0);
    stop_requested = 1;
    Outcome o = run([](int) { _exit(0); });
    EXPECT_NE(o.result, 0);
    EXPECT_EQ(o.message, "中断されました");
}

TEST_F(CliWorker, StoppingManyWorkersEndsEveryOneOfThem) {
    // Some held stopped by the duty cycle, some running, one ended already.
    child_body = [](int) {
        for (;;) pause();
    };
    Worker w[6];
    Worker *list[6];
    for (int i = 0; i < 6; i++) {
        if (i == 5) child_body = [](int) { _exit(0); };
        WorkerJob job = {"in.NEF", -1, "out.dng", 0, 1, nullptr};
        ASSERT_EQ(worker_start(&w[i], &job, &scripted), 0);
        supervise_begin(&w[i], 40);
        list[i] = &w[i];
    }
    for (int i = 0; i < 3; i++) kill(w[i].pid, SIGSTOP);
    usleep(20000);
    supervise_stop_all(list, 6, &scripted);
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(w[i].collected) << i;
        EXPECT_EQ(w[i].fd, -1) << i;
        EXPECT_EQ(kill(w[i].pid, 0), -1) << i;  // gone, and reaped
    }
}

TEST_F(CliWorker, AFailedWaitIsNeverTakenForSuccess) {
    // The non-blocking wait fails: the blocking wait tells the real end.
    wait_failures = 1;
    Outcome o = run([](int fd) {
        say(fd, "Cannot read the file");
        _exit(3);
    });
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(o.message, "Cannot read the file");
    wait_failures = 1;
    o = run([](int fd) {
        say(fd, "");
        _exit(0);
    });
    EXPECT_EQ(o.result, 0);

    // No wait works at all: the file fails.
    wait_failures = 1;
    blocking_wait_fails = 1;
    o = run([](int) { _exit(0); });
    EXPECT_NE(o.result, 0);
    EXPECT_EQ(o.message, "Unknown error");
    blocking_wait_fails = 0;
    while (waitpid(-1, nullptr, 0) > 0) {
    }
}

TEST_F(CliWorker, NoPipeOrNoProcessLeavesNothingOpen) {
    const ProcessOps no_pipe = {failing_pipe, scripted_fork, waitpid};
    const ProcessOps no_fork = {recording_pipe, failing_fork, waitpid};
    WorkerJob job = {"in.NEF", -1, "out.dng", 0, 1, nullptr};
    Worker w;
    EXPECT_EQ(worker_start(&w, &job, &no_pipe), -1);
    EXPECT_EQ(worker_start(&w, &job, &no_fork), -1);
    EXPECT_EQ(forks, 0);
    // The fork failure closed the pipe it had made.
    EXPECT_EQ(fcntl(pipe_fds[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(pipe_fds[1], F_GETFD), -1);

    // In this process a stop request is not consulted.
    TempDir t;
    int out = open(t.file("out").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(out, 0);
    stop_requested = 1;
    char message[WORKER_MESSAGE_SIZE];
    EXPECT_NE(convert_in_process("/nonexistent/in.NEF", out, "out", message), 0);
    EXPECT_STRNE(message, "Interrupted");
    EXPECT_STRNE(message, "");
    // The descriptor stays the caller's, open.
    EXPECT_NE(fcntl(out, F_GETFD), -1);
    close(out);
}

TEST_F(CliWorker, DecisionOrder) {
    struct Case {
        int stopped, collected, status, reported;
        const char *sent;
        int success;
        const char *message;
    } cases[] = {
        {1, 1, 0, 1, "", 0, "Interrupted"},
        {1, 1, SIGSEGV, 0, "x", 0, "Interrupted"},
        {0, 1, SIGSEGV, 0, "x", 0, "The conversion crashed (signal 11)"},
        {0, 1, 0x80 | SIGBUS, 0, "", 0, "The conversion crashed (signal 7)"},  // with core
        {0, 1, 3 << 8, 1, "Cannot read the file", 0, "Cannot read the file"},
        {0, 1, 4 << 8, 1, "", 0, "Unknown error"},
        {0, 1, 0, 1, "ignored", 1, nullptr},
        // Exit 0 without the end mark: something ended the process early.
        {0, 1, 0, 0, "", 0, "The conversion ended without reporting its result"},
        {0, 0, 0, 0, "", 0, "Unknown error"},
        {0, 0, 0, 0, "partial", 0, "partial"},
    };
    for (const auto &c : cases) {
        char message[WORKER_MESSAGE_SIZE];
        snprintf(message, sizeof message, "%s", c.sent);
        int r = worker_decide(c.stopped, c.collected, c.status, c.reported, message);
        EXPECT_EQ(r == 0, c.success != 0) << c.status;
        if (c.message) {
            EXPECT_STREQ(message, c.message) << c.status;
        }
    }
}

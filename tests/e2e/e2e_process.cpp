/*
 * Runs kalvenor as a child process, either to its end in one call or left running for a test to
 * watch and signal. Both ways share one fork and exec helper. For a run left going, read_until and
 * finish append to the same output string, and finish comes last because it closes the pipe and
 * collects the child. The remaining functions look from outside, at /proc for child processes and
 * at a folder for part files.
 */
#include "e2e_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "test_env.h"

extern char **environ;

namespace {

std::vector<std::string> environment(const std::vector<std::string> &env) {
    std::vector<std::string> out;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        std::string name = s.substr(0, s.find('='));
        // The caller's locale is dropped so that it cannot change the output; a test sets one by
        // passing it in env, which is appended below.
        if (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG") continue;
        bool replaced = false;
        for (const auto &o : env)
            if (o.substr(0, o.find('=')) == name) replaced = true;
        if (!replaced) out.push_back(s);
    }
    for (const auto &o : env) out.push_back(o);
    return out;
}

// Forks kalvenor with standard output on out_fd and standard error on err_fd.
pid_t spawn(const std::vector<std::string> &args, const std::string &cwd,
            const std::vector<std::string> &env, int out_fd, int err_fd,
            const std::vector<int> &close_in_child, bool ignore_sigchld = false) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), kalvenor_bin());
    std::vector<std::string> envs = environment(env);
    pid_t pid = fork();
    if (pid == 0) {
        // The child must leave by _exit on failure, or a second copy of the test program would run
        // on: 126 for the folder, 127 for the exec.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // If the child kept the pipe's read end, its writes would not fail once the test closed
        // its own.
        for (int fd : close_in_child) close(fd);
        signal(SIGPIPE, SIG_DFL);
        // An ignored signal stays ignored across execve, so both dispositions are set here instead
        // of being inherited from the test program.
        signal(SIGCHLD, ignore_sigchld ? SIG_IGN : SIG_DFL);
        std::vector<char *> a, e;
        for (auto &s : argv) a.push_back(&s[0]);
        a.push_back(nullptr);
        for (auto &s : envs) e.push_back(&s[0]);
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as a shell does: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void read_all(int fd, std::string &into, bool slowly) {
    char buf[4096];
    for (;;) {
        // Seven bytes every 3 ms lets a small pipe fill up, so the writer has to wait for its
        // reader.
        ssize_t n = read(fd, buf, slowly ? 7 : sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        into.append(buf, (size_t)n);
        if (slowly) usleep(3000);
    }
}

}  // namespace

Finished run_kalvenor(const std::vector<std::string> &args, const std::string &cwd, Stdout mode,
                      const std::vector<std::string> &env) {
    Finished f{"", "", -1};
    TempDir scratch;
    const std::string err_path = scratch.file("stderr"), out_path = scratch.file("stdout");
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (mode == Stdout::file) {
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = spawn(args, cwd, env, out_fd, err_fd, {});
        close(out_fd);
        close(err_fd);
        f.exit_code = wait_exit(pid);
        f.out = read_file(out_path);
    } else {
        int p[2];
        if (pipe(p) != 0) return f;
        if (mode == Stdout::slow_pipe) fcntl(p[1], F_SETPIPE_SZ, 4096);
        pid_t pid = spawn(args, cwd, env, p[1], err_fd, {p[0]});
        // With this write end still open, read_all would never see the end of the output.
        close(p[1]);
        close(err_fd);
        // Read before waiting: a child blocked on a full pipe would never exit.
        read_all(p[0], f.out, mode == Stdout::slow_pipe);
        close(p[0]);
        f.exit_code = wait_exit(pid);
    }
    f.err = read_file(err_path);
    return f;
}

Running start_kalvenor(const std::vector<std::string> &args, const std::string &cwd,
                       const std::vector<std::string> &env, bool ignore_sigchld) {
    Running r;
    int p[2];
    if (pipe(p) != 0) return r;
    // A small pipe makes a run whose output is not read block early.
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    int err_fd = open("/dev/null", O_WRONLY);
    r.pid = spawn(args, cwd, env, p[1], err_fd, {p[0]}, ignore_sigchld);
    close(p[1]);
    close(err_fd);
    r.out_fd = p[0];
    return r;
}

bool read_until(Running &r, const std::string &text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Searches everything read so far, so text split over two reads is found, and text that came
    // in earlier returns at once.
    while (r.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        struct pollfd p = {r.out_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(r.out_fd, buf, sizeof buf);
        if (n <= 0) return r.out.find(text) != std::string::npos;
        r.out.append(buf, (size_t)n);
    }
    return true;
}

int finish(Running &r) {
    // The end of the output comes only when every process holding the write end has closed it.
    read_all(r.out_fd, r.out, false);
    close(r.out_fd);
    r.out_fd = -1;
    return wait_exit(r.pid);
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> kids;
    // Lists the children started by the main thread; if the file cannot be opened, the result is
    // empty.
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long k;
    while (f >> k) kids.push_back((pid_t)k);
    return kids;
}

pid_t wait_for_child(pid_t pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<pid_t> kids = children_of(pid);
        if (!kids.empty()) return kids[0];
        usleep(200);
    }
    return -1;
}

std::vector<std::string> part_files(const std::string &folder) {
    std::vector<std::string> parts;
    // The suffix has 14 characters, and a name must have something before it to count.
    for (const auto &n : list_dir(folder))
        if (n.size() > 14 && n.compare(n.size() - 14, 14, ".kalvenor-part") == 0) parts.push_back(n);
    return parts;
}

/*
 * Starts programs by fork and execve, collects their output and exit codes, and picks their output
 * apart for the tests. Runs to completion go through run_program, which chooses descriptors by
 * mode, drains them and then waits. Interactive runs begin with start_kalvenor, may be followed
 * with read_until, and end with finish or, if abandoned, KillAtEnd; the Running record carries
 * pid, pipe and text between these calls.
 */
#include "command_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_env.h"

extern char **environ;

namespace {

// Inherited variables named in env are dropped first, then the entries with a value are appended.
// With env {"TMPDIR=/x", "HOME"}, both inherited ones go and only TMPDIR=/x comes back. A language
// variable given in env survives clear_lang, since it is added after the clearing.
std::vector<std::string> environment(const std::vector<std::string> &env, bool clear_lang) {
    std::vector<std::string> out;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        std::string name = s.substr(0, s.find('='));
        if (clear_lang && (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG")) continue;
        bool replaced = false;
        for (const auto &o : env)
            if (o.substr(0, o.find('=')) == name) replaced = true;
        if (!replaced) out.push_back(s);
    }
    for (const auto &o : env)
        if (o.find('=') != std::string::npos) out.push_back(o);
    return out;
}

// Forks argv with standard output on out_fd and standard error on err_fd.
pid_t spawn(std::vector<std::string> argv, const RunHow &how, int out_fd, int err_fd,
            const std::vector<int> &close_in_child, bool ignore_sigchld = false) {
    std::vector<std::string> envs = environment(how.env, how.clear_lang);
    pid_t pid = fork();
    if (pid == 0) {
        if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // A child holding the pipe's read end would get no SIGPIPE after the test closes its own
        // end.
        for (int fd : close_in_child) close(fd);
        // With out_fd -1 the dup2 above failed, so descriptor 1 is still the test's own output
        // until closed here.
        if (out_fd < 0) {
            close(0);
            close(1);
        }
        if (in > 2) close(in);
        // Ignored signals stay ignored across execve, so both are set explicitly instead of
        // depending on the test process.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, ignore_sigchld ? SIG_IGN : SIG_DFL);
        std::vector<char *> a, e;
        for (auto &s : argv) a.push_back(&s[0]);
        a.push_back(nullptr);
        for (auto &s : envs) e.push_back(&s[0]);
        e.push_back(nullptr);
        // There is no PATH search: argv[0] must be a path, and a relative one is resolved after
        // the chdir. A failed start shows up as exit code 127, a failed chdir as 126.
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

// A process ended by SIGKILL (9) gives 137.
int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Slow reading takes at most 7 bytes every 3 ms, so 4096 bytes need at least 586 reads, or about
// 1.8 s, and the writer keeps meeting a full pipe.
void read_all(int fd, std::string &into, bool slowly) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, slowly ? 7 : sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        into.append(buf, (size_t)n);
        if (slowly) usleep(3000);
    }
}

std::vector<std::string> with_kalvenor(const std::vector<std::string> &args) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), kalvenor_bin());
    return argv;
}

}  // namespace

RunResult run_program(const std::vector<std::string> &args, const RunHow &how) {
    const Stdout mode = how.mode;
    RunResult f{"", "", -1};
    TempDir scratch;
    const std::string err_path = scratch.file("stderr"), out_path = scratch.file("stdout");
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (mode == Stdout::full || mode == Stdout::closed) {
        int out_fd = mode == Stdout::full ? open("/dev/full", O_WRONLY) : -1;
        pid_t pid = spawn(args, how, out_fd, err_fd, {});
        if (out_fd >= 0) close(out_fd);
        close(err_fd);
        // Nothing is read in these two modes, so out stays empty and a run that hangs is killed
        // after 120 s with -1.
        f.exit_code = wait_exit_within(pid, 120);
    } else if (mode == Stdout::file) {
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = spawn(args, how, out_fd, err_fd, {});
        close(out_fd);
        close(err_fd);
        f.exit_code = wait_exit(pid);
        f.out = read_file(out_path);
    } else {
        int p[2];
        if (pipe(p) != 0) return f;
        if (mode == Stdout::slow_pipe) fcntl(p[1], F_SETPIPE_SZ, 4096);
        pid_t pid = spawn(args, how, p[1], err_fd, {p[0]});
        // The parent's write end must go before reading, or read_all would never reach the end.
        close(p[1]);
        close(err_fd);
        // Output is drained before waiting: a child blocked on a full pipe would never exit.
        // Standard error goes to a file, so there is no second pipe to fill up meanwhile.
        read_all(p[0], f.out, mode == Stdout::slow_pipe);
        close(p[0]);
        f.exit_code = wait_exit(pid);
    }
    f.err = read_file(err_path);
    return f;
}

RunResult run_command(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      bool clear_lang) {
    return run_program(argv, RunHow{"", Stdout::pipe, env, clear_lang});
}

RunResult run_kalvenor(const std::vector<std::string> &args, const std::string &cwd, Stdout mode,
                       const std::vector<std::string> &env) {
    return run_program(with_kalvenor(args), RunHow{cwd, mode, env, true});
}

Running start_kalvenor(const std::vector<std::string> &args, const std::string &cwd,
                       const std::vector<std::string> &env, bool ignore_sigchld) {
    Running r;
    int p[2];
    if (pipe(p) != 0) return r;
    // The command blocks once the small pipe is full, which lets a test hold it in mid-run by not
    // reading.
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    int err_fd = open("/dev/null", O_WRONLY);
    r.pid = spawn(with_kalvenor(args), RunHow{cwd, Stdout::pipe, env, true}, p[1], err_fd, {p[0]},
                  ignore_sigchld);
    close(p[1]);
    close(err_fd);
    r.out_fd = p[0];
    return r;
}

std::string default_segv_env() {
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front: "a=1" becomes "ASAN_OPTIONS=a=1:handle_segv=0". The
    // whole entry then replaces the inherited variable in environment().
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    return "ASAN_OPTIONS=" + options + "handle_segv=0";
}

std::string preload_asan_env() {
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    return "ASAN_OPTIONS=" + options + "detect_leaks=0:verify_asan_link_order=0";
}

bool read_until(Running &r, const std::string &text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        struct pollfd p = {r.out_fd, POLLIN, 0};
        // The short poll lets the deadline be checked even while the command is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(r.out_fd, buf, sizeof buf);
        if (n <= 0) return r.out.find(text) != std::string::npos;
        r.out.append(buf, (size_t)n);
    }
    return true;
}

int finish(Running &r) {
    read_all(r.out_fd, r.out, false);
    close(r.out_fd);
    // The -1 tells KillAtEnd that the run is collected, so its pid is not waited for or killed
    // again.
    r.out_fd = -1;
    return wait_exit(r.pid);
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> kids;
    // The kernel lists here the children of the main thread; if the file cannot be opened, the
    // result is empty.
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
    // The suffix is 14 characters long, and a name consisting of it alone is not counted.
    for (const auto &n : list_dir(folder))
        if (n.size() > 14 && n.compare(n.size() - 14, 14, ".kalvenor-part") == 0) parts.push_back(n);
    return parts;
}

// A final line without a line feed still counts, and empty lines are kept: "a\n\nb" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

static bool is_number(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string collapse_prog(const std::string &out) {
    std::string result, source;
    bool in_prog = false;
    for (const std::string &line : lines_of(out)) {
        if (line.rfind("START\t", 0) == 0) source = line.substr(6);
        if (line.rfind("PROG\t", 0) != 0) {
            result += line + "\n";
            in_prog = false;
            continue;
        }
        std::string rest = line.substr(5);
        // The numbers are split off from the right because a path may itself contain tabs. After
        // "START\ta\tb", the line "PROG\ta\tb\t3\t10" yields path "a\tb", 3 and 10. The test for
        // t2 == 0 keeps t2 - 1 from wrapping round.
        size_t t2 = rest.rfind('\t');
        size_t t1 = t2 == std::string::npos || t2 == 0 ? std::string::npos : rest.rfind('\t', t2 - 1);
        bool ok = t1 != std::string::npos && rest.substr(0, t1) == source &&
                  is_number(rest.substr(t1 + 1, t2 - t1 - 1)) && is_number(rest.substr(t2 + 1));
        if (!ok) {
            result += "BAD " + line + "\n";
            // A malformed line ends the run, so a good PROG line after it starts a new "PROG*".
            in_prog = false;
        } else if (!in_prog) {
            result += "PROG*\n";
            in_prog = true;
        }
    }
    return result;
}

// The build folder may lie inside a folder only its owner can enter (a
// checkout in a mktemp -d folder): the unprivileged user runs a copy of the
// command from a folder of its own, made once per test process.
static std::string command_for_anyone() {
    static std::string copy;
    if (!copy.empty()) return copy;
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kalvenor-bin-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return kalvenor_bin();
    std::string dir = buf.data(), path = dir + "/kalvenor";
    // mkdtemp makes the folder for its owner alone, so it is opened to others here. On failure
    // copy stays empty, and the next call tries again.
    if (!copy_file(kalvenor_bin(), path) || chmod(dir.c_str(), 0755) != 0 ||
        chmod(path.c_str(), 0755) != 0)
        return kalvenor_bin();
    copy = path;
    static struct Remove {
        std::string dir, path;
        ~Remove() {
            unlink(path.c_str());
            rmdir(dir.c_str());
        }
    } remove{dir, path};
    return copy;
}

std::vector<std::string> unprivileged(const std::vector<std::string> &argv) {
    if (geteuid() != 0) return argv;
    std::vector<std::string> a = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", "--"};
    // The command is replaced wherever it stands in argv, so it may also be an argument of another
    // tool.
    for (const std::string &arg : argv) a.push_back(arg == kalvenor_bin() ? command_for_anyone() : arg);
    return a;
}

int wait_exit_within(pid_t pid, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // An error other than an interruption, such as pid not being a child, also gives -1.
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(5000);
    }
}

KillAtEnd::~KillAtEnd() {
    if (r.pid <= 0 || r.out_fd < 0) return;  // collected by finish()
    // Only a result of 0 means still running; otherwise the child has just been collected, and its
    // pid could already belong to another process.
    if (waitpid(r.pid, nullptr, WNOHANG) == 0) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
    }
}

// Running programs from the tests, through one runner: the independent
// readers and tools as they come, and the built command the way a graphical
// front end would run it: in a folder, with its standard output a pipe read
// as it comes, a file, or a pipe read slowly, and with its worker processes
// visible through /proc.
#ifndef KALVENOR_COMMAND_PROCESS_H
#define KALVENOR_COMMAND_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// How standard output is given: a pipe read as it comes, a file, a pipe read
// slowly, /dev/full (every write fails), or closed together with standard
// input (as a parent that runs it with <&- >&- would).
enum class Stdout { pipe, file, slow_pipe, full, closed };

struct RunResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int exit_code;     // exit status, or 128 + signal
};

// How a program runs: in folder cwd ("" where the test runs), its standard
// output given as mode, in the inherited environment changed by env
// ("NAME=value" sets NAME, a bare "NAME" removes it) after LC_ALL,
// LC_MESSAGES and LANG are removed when clear_lang. Standard input is
// /dev/null.
struct RunHow {
    std::string cwd;
    Stdout mode = Stdout::pipe;
    std::vector<std::string> env;
    bool clear_lang = true;
};

// The one runner: argv[0] with the arguments, to its end.
RunResult run_program(const std::vector<std::string> &argv, const RunHow &how);

// run_program in the test's folder, standard output a pipe.
RunResult run_command(const std::vector<std::string> &argv,
                      const std::vector<std::string> &env = {}, bool clear_lang = true);

// run_program of the built kalvenor with args, in folder cwd.
RunResult run_kalvenor(const std::vector<std::string> &args, const std::string &cwd,
                       Stdout mode = Stdout::pipe, const std::vector<std::string> &env = {});

// A kalvenor run in progress, its standard output a pipe of 4096 bytes that
// the test reads when it chooses to; with ignore_sigchld, started the way a
// parent that ignores SIGCHLD would start it.
struct Running {
    pid_t pid = -1;
    int out_fd = -1;
    std::string out;
};

// Kills the run when the test leaves before collecting it (a failed
// assertion), so that a hung front end does not outlive its test.
struct KillAtEnd {
    const Running &r;
    ~KillAtEnd();
};

Running start_kalvenor(const std::vector<std::string> &args, const std::string &cwd,
                       const std::vector<std::string> &env = {}, bool ignore_sigchld = false);

// The environment entry that leaves SIGSEGV to the kernel in a sanitizer
// build, so that a SIGSEGV sent by a test ends the process as it would
// otherwise (ignored by a plain build).
std::string default_segv_env();

// The environment entry a sanitizer build needs under strace (LeakSanitizer
// traces the threads itself) or with a library of the tests preloaded
// before its runtime; its reports still go where the run sends them.
std::string preload_asan_env();

// Reads until text is in r.out; false after about 20 s without it.
bool read_until(Running &r, const std::string &text);

// Reads to the end and collects the exit code.
int finish(Running &r);

// The children of pid right now.
std::vector<pid_t> children_of(pid_t pid);

// Waits up to about 20 s for pid to have a child and returns it, or -1.
pid_t wait_for_child(pid_t pid);

// The output with every run of well-formed PROG lines (path of the last
// START, two numbers) turned into one "PROG*" line; a malformed one becomes
// "BAD " and the line.
std::string collapse_prog(const std::string &out);

// The lines of out without their line feeds.
std::vector<std::string> lines_of(const std::string &out);

// Names in folder that end in ".kalvenor-part".
std::vector<std::string> part_files(const std::string &folder);

// argv run as an unprivileged user (nobody, through setpriv) when the tests
// run as root, so that permissions and process limits bind; as it is else.
// The folders it must write into need to be writable by that user.
std::vector<std::string> unprivileged(const std::vector<std::string> &argv);

// Waits up to seconds for pid to end: its exit code (128 + signal), or -1
// when it is still running (it is then killed).
int wait_exit_within(pid_t pid, int seconds);

#endif

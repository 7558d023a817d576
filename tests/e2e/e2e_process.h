// Running the built command the way a graphical front end would: in a
// folder, with its standard output a pipe read as it comes, a file, or a
// pipe read slowly, and with its worker processes visible through /proc.
#ifndef KALVENOR_E2E_PROCESS_H
#define KALVENOR_E2E_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

enum class Stdout { pipe, file, slow_pipe };

struct Finished {
    std::string out;
    std::string err;
    int exit_code;  // exit status, or 128 + signal
};

// Runs kalvenor with args in folder cwd (languages cleared, then env added).
Finished run_kalvenor(const std::vector<std::string> &args, const std::string &cwd,
                      Stdout mode = Stdout::pipe, const std::vector<std::string> &env = {});

// A kalvenor run in progress, its standard output a pipe of 4096 bytes that
// the test reads when it chooses to; with ignore_sigchld, started the way a
// parent that ignores SIGCHLD would start it.
struct Running {
    pid_t pid = -1;
    int out_fd = -1;
    std::string out;
};

Running start_kalvenor(const std::vector<std::string> &args, const std::string &cwd,
                       const std::vector<std::string> &env = {}, bool ignore_sigchld = false);

// Reads until text is in r.out; false after about 20 s without it.
bool read_until(Running &r, const std::string &text);

// Reads to the end and collects the exit code.
int finish(Running &r);

// The children of pid right now.
std::vector<pid_t> children_of(pid_t pid);

// Waits up to about 20 s for pid to have a child and returns it, or -1.
pid_t wait_for_child(pid_t pid);

// Names in folder that end in ".kalvenor-part".
std::vector<std::string> part_files(const std::string &folder);

#endif

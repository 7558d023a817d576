// Runs a command and measures the whole process tree it becomes: wall time,
// processor time (user + system of the command and every descendant it
// waited for) and the peak of the summed resident sets of all its processes
// at once, sampled every millisecond from /proc. Prints one line to
// standard error: "wall_s cpu_s peak_kib samples".
//
//   bench_tree_peak command [args...]
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

long page_kib() { return sysconf(_SC_PAGESIZE) / 1024; }

// Resident KiB of pid, 0 when it is gone.
long resident_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    if (!(f >> size >> resident)) return 0;
    return resident * page_kib();
}

// pid and all its descendants, through each thread's children list.
void tree(pid_t pid, std::vector<pid_t> *out) {
    out->push_back(pid);
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/children");
        long child;
        while (f >> child) tree((pid_t)child, out);
    }
    closedir(d);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_tree_peak command [args...]\n");
        return 2;
    }
    double start = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0) return 2;
    long peak = 0, samples = 0;
    int status = 0;
    struct rusage usage;
    for (;;) {
        pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        std::vector<pid_t> pids;
        tree(pid, &pids);
        long sum = 0;
        for (pid_t p : pids) sum += resident_kib(p);
        if (sum > peak) peak = sum;
        samples++;
        usleep(1000);
    }
    double wall = now_s() - start;
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    fprintf(stderr, "%.3f %.3f %ld %ld\n", wall, cpu, peak, samples);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

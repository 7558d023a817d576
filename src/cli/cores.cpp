/*
 * Settles how many workers run and how many threads each one gets, from the processors this
 * process may use.
 */
#include "cli/cores.h"

#include <sched.h>
#include <unistd.h>

#include "cli/options.h"

int cores_usable(void) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    int cores = online > 0 ? (int)online : 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int allowed = CPU_COUNT(&set);
        if (allowed > 0 && allowed < cores) cores = allowed;
    }
    return cores;
}

int cores_jobs(int requested, int cores) {
    int jobs = requested == JOBS_PER_CPU ? cores : requested;
    if (jobs < 1) jobs = 1;
    return jobs > JOBS_MAX ? JOBS_MAX : jobs;
}

int cores_threads_per_worker(int share, int jobs, int cores) {
    if (share != SHARE_FAST || jobs < 1) return 1;
    // Rounded down: 8 cores for 3 jobs give 2 threads each; 4 cores for 8 jobs give 0, raised to
    // 1.
    int threads = cores / jobs;
    return threads < 1 ? 1 : threads;
}

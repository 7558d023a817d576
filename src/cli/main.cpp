// The kalvenor command: start-up, options, then the batch.
#include <sched.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/batch.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "cli/std_streams.h"
#include "cli/usage.h"
#include "kalvenor.h"

// The cores this process may run on: the online ones, fewer when its
// affinity is narrower.
static int usable_cores() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    int cores = online > 0 ? (int)online : 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0 &&
        CPU_COUNT(&set) < cores)
        cores = CPU_COUNT(&set);
    return cores;
}

int main(int argc, char **argv) {
    // Before anything opens a descriptor that could land on 0, 1 or 2.
    if (std_streams_fill() != 0) return 1;
    // Camera times pass unchanged through local-time conversions.
    static char tz[] = "TZ=UTC";
    putenv(tz);
    tzset();

    kalvenor_set_english(
        language_from_env(getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG")));
    CliOptions opts;
    int parsed = parse_options(argc, argv, kalvenor_is_english(), &opts);
    kalvenor_set_english(opts.english);
    if (parsed != 0) {
        print_usage(stderr);
        return 1;
    }
    if (opts.plain) kalvenor_set_look(0);
    kalvenor_set_compression(opts.compress);
    kalvenor_set_verify(opts.verify);
    // Threads only without a CPU limit: the duty cycle is a share of one core.
    kalvenor_set_threads(opts.share == SHARE_FAST ? usable_cores() : 1);
    kalvenor_set_preview(opts.preview);
    if (opts.progress) kalvenor_set_progress(print_prog_line);

    install_stop_handlers();
    install_child_wakeup();
    ignore_file_size_signal();
    int code = run_batch(&opts, argc, argv, stdout, &process_system_ops, &publish_system_ops);
    // Stopped while a status line could not get out (a reader that stopped
    // reading): drop it rather than block again at exit.
    if (code == 130) __fpurge(stdout);
    return code;
}

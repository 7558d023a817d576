// The kalvenor command: start-up, options, then the batch.
#include <stdio_ext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/batch.h"
#include "cli/cores.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "cli/std_streams.h"
#include "cli/usage.h"
#include "kalvenor.h"

// --help and --version answer on standard output; one that cannot be
// written is a failure.
static int answer(void (*print)(FILE *)) {
    print(stdout);
    return fflush(stdout) != 0 || ferror(stdout) ? 2 : 0;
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
    if (parsed == PARSE_HELP) return answer(print_usage);
    if (parsed == PARSE_VERSION) return answer(print_version);
    if (parsed != PARSE_RUN) {
        print_usage(stderr);
        return 1;
    }
    if (opts.plain) kalvenor_set_look(0);
    kalvenor_set_compression(opts.compress);
    kalvenor_set_embed_original(opts.embed);
    kalvenor_set_verify(opts.verify);
    kalvenor_set_preview(opts.preview);
    kalvenor_set_six_by_six(opts.six_by_six);
    int cores = cores_usable();
    int jobs = cores_jobs(opts.jobs, cores);

    install_stop_handlers();
    install_child_wakeup();
    ignore_file_size_signal();
    // Threads live only in the workers: a conversion without one runs on this
    // thread alone.
    int threads = cores_threads_per_worker(opts.share, jobs, cores);
    int code = run_batch(&opts, jobs, threads, argc, argv, stdout, &batch_system_ops);
    // Stopped while a status line could not get out (a reader that stopped
    // reading): drop it rather than block again at exit.
    if (code == 130) __fpurge(stdout);
    return code;
}

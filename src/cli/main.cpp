// The kalvenor command: start-up, options, then the batch.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/batch.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "cli/usage.h"
#include "kalvenor.h"

int main(int argc, char **argv) {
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
    kalvenor_set_preview(opts.preview);
    if (opts.progress) kalvenor_set_progress(print_prog_line);

    install_stop_handlers();
    install_child_wakeup();
    return run_batch(&opts, argc, argv, stdout, &process_system_ops, &publish_system_ops);
}

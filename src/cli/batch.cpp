#include "cli/batch.h"

#include <unistd.h>

#include "cli/signals.h"
#include "cli/status.h"
#include "kalvenor.h"

static int identify_file(const char *source, FILE *out) {
    char text[512];
    text[0] = '\0';
    int result = kalvenor_identify(source, text, sizeof text);
    print_id_line(out, source, text);
    return result == 0 ? 0 : -1;
}

static int convert_file(const char *source, const CliOptions *opts, FILE *out,
                        const ProcessOps *procs, const PublishOps *pubs) {
    OutputName name;
    if (choose_output_name(source, opts->output_folder, &name) != 0) {
        print_naming_ng_line(out, source);
        return -1;
    }
    print_start_line(out, source);
    current_source = source;

    // A leftover of a killed run would make the exclusive create fail.
    unlink(name.temp);
    char message[WORKER_MESSAGE_SIZE];
    if (run_worker(source, name.temp, opts->share, message, procs) != 0) {
        unlink(name.temp);
        print_ng_line(out, source, message);
        return -1;
    }
    if (publish_output(&name, pubs) != 0) {
        print_publish_ng_line(out, source, name.output);
        return -1;
    }
    print_ok_line(out, source, name.output);
    return 0;
}

int run_batch(const CliOptions *opts, int argc, char *const *argv, FILE *out,
              const ProcessOps *procs, const PublishOps *pubs) {
    int failures = 0;
    for (int i = opts->first_file; i < argc; i++) {
        if (stop_requested) break;
        int r = opts->identify ? identify_file(argv[i], out)
                               : convert_file(argv[i], opts, out, procs, pubs);
        if (r != 0) failures++;
    }
    if (stop_requested) return 130;
    return failures ? 2 : 0;
}

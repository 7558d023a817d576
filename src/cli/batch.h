// The batch loop: every file argument in order, identified or converted,
// each reported by its status lines; stops before the next file once a stop
// was requested.
#ifndef KALVENOR_BATCH_H
#define KALVENOR_BATCH_H

#include <cstdio>

#include "cli/options.h"
#include "cli/publish.h"
#include "cli/worker.h"

// Processes argv[opts->first_file..argc-1], writing the status lines to out.
// Returns the exit code: 130 when a stop was requested, else 2 when any
// file failed or a status line could not be written, else 0.
int run_batch(const CliOptions *opts, int argc, char *const *argv, FILE *out,
              const ProcessOps *procs, const PublishOps *pubs);

#endif

// The batch: every file of the run in order (walk.h), identified in this
// process or converted by up to opts->jobs workers at once. Files start in
// their order, and their output names are chosen in that order before
// their workers start, so that names and DNGs are those of one file at a
// time; START is printed when a file's worker starts, OK or NG when it
// ends. A stop request ends every worker: one NG line for each file in
// flight, no further file started, no temporary file left.
#ifndef KALVENOR_BATCH_H
#define KALVENOR_BATCH_H

#include <cstdio>

#include "cli/options.h"
#include "cli/publish.h"
#include "cli/walk.h"
#include "cli/worker.h"

// The system's steps a batch takes, each replaceable for tests.
struct BatchOps {
    const ProcessOps *procs;
    const PublishOps *pubs;
    const WalkOps *walks;
};
extern const BatchOps batch_system_ops;

// Processes argv[opts->first_file..argc-1] with jobs workers at most (1 to
// JOBS_MAX), each conversion in a worker on `threads` threads (the front end,
// converting itself when no worker can be had, uses one), writing the status
// lines to out. Returns the exit code: 130 when a stop was requested, else 2
// when any file failed or a status line could not be written, else 0.
int run_batch(const CliOptions *opts, int jobs, int threads, int argc, char *const *argv,
              FILE *out, const BatchOps *ops);

#endif

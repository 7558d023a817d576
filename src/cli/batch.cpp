#include "cli/batch.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/naming.h"
#include "cli/output_file.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "cli/temp_file.h"
#include "kalvenor.h"

namespace {

// The folders whose stale temporary files this run has removed already:
// once per folder is enough, and a folder of thousands of files is not
// listed again for each of them.
struct SweptFolders {
    enum { kMax = 64 };
    dev_t dev[kMax];
    ino_t ino[kMax];
    int count;
};

void sweep_once(SweptFolders *swept, int dir_fd) {
    struct stat st;
    if (fstat(dir_fd, &st) != 0) return;
    for (int i = 0; i < swept->count; i++)
        if (swept->dev[i] == st.st_dev && swept->ino[i] == st.st_ino) return;
    tempfile_sweep(dir_fd);
    if (swept->count == SweptFolders::kMax) return;
    swept->dev[swept->count] = st.st_dev;
    swept->ino[swept->count] = st.st_ino;
    swept->count++;
}

int identify_file(const char *source, FILE *out) {
    char text[512];
    text[0] = '\0';
    int result = kalvenor_identify(source, text, sizeof text);
    print_id_line(out, source, text);
    return result == 0 ? 0 : -1;
}

// Names the output and creates its temporary file, before any decoding: a
// folder that is missing or refuses files fails the file at once.
int prepare_output(OutputFile *f, const char *source, const CliOptions *opts, FILE *out,
                   SweptFolders *swept) {
    if (naming_init(f, source, opts->output_folder, ".dng") != 0) {
        print_naming_ng_line(out, source);
        return -1;
    }
    if (tempfile_open_folder(f) != 0) {
        print_folder_ng_line(out, source, errno, f->folder);
        return -1;
    }
    sweep_once(swept, f->dir_fd);
    if (naming_choose(f, source) != 0) {
        print_naming_ng_line(out, source);
        return -1;
    }
    if (tempfile_create(f) != 0) {
        print_folder_ng_line(out, source, errno, f->folder);
        return -1;
    }
    return 0;
}

int convert_file(const char *source, const CliOptions *opts, FILE *out, SweptFolders *swept,
                 const ProcessOps *procs, const PublishOps *pubs) {
    OutputFile f;
    output_file_init(&f);
    int result = prepare_output(&f, source, opts, out, swept);
    if (result == 0) {
        print_start_line(out, source);
        current_source = source;
        char message[WORKER_MESSAGE_SIZE];
        if (run_worker(source, f.temp_fd, f.path, opts->share, message, procs) != 0) {
            tempfile_discard(&f);
            print_ng_line(out, source, message);
            result = -1;
        } else if (publish_output(&f, pubs) != 0) {
            print_publish_ng_line(out, source, f.path);
            result = -1;
        } else {
            print_ok_line(out, source, f.path);
        }
    }
    output_file_release(&f);
    return result;
}

}  // namespace

int run_batch(const CliOptions *opts, int argc, char *const *argv, FILE *out,
              const ProcessOps *procs, const PublishOps *pubs) {
    int failures = 0;
    SweptFolders swept;
    swept.count = 0;
    for (int i = opts->first_file; i < argc; i++) {
        if (stop_requested) break;
        int r = opts->identify ? identify_file(argv[i], out)
                               : convert_file(argv[i], opts, out, &swept, procs, pubs);
        if (r != 0) failures++;
    }
    // Stopped: nothing more may block, not even a flush into a full pipe.
    if (stop_requested) return 130;
    // A status line that did not get out is a failure the reader must see.
    bool lost_lines = fflush(out) != 0 || ferror(out);
    return failures || lost_lines ? 2 : 0;
}

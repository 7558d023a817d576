#include "cli/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/folders.h"
#include "cli/naming.h"
#include "cli/output_file.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "cli/supervise.h"
#include "cli/temp_file.h"
#include "kalvenor.h"

const BatchOps batch_system_ops = {&process_system_ops, &publish_system_ops, &walk_system_ops};

namespace {

// The folders whose stale temporary files this run has removed already:
// once per folder is enough, and a folder of thousands of files is not
// listed again for each of them. Sorted, for a walk over thousands of
// folders.
struct FolderId {
    dev_t dev;
    ino_t ino;
};

struct SweptFolders {
    FolderId *ids;
    size_t count, cap;
};

bool before(const FolderId &a, const FolderId &b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
}

void sweep_once(SweptFolders *swept, const OutputFile *f) {
    FolderId id = {f->dir_dev, f->dir_ino};
    FolderId *end = swept->ids + swept->count;
    FolderId *at = std::lower_bound(swept->ids, end, id, before);
    if (at != end && at->dev == id.dev && at->ino == id.ino) return;
    size_t index = (size_t)(at - swept->ids);
    // Not listed (no descriptor to spare, say): tried again with its next file.
    if (tempfile_sweep(f->dir_fd) < 0) return;
    if (swept->count == swept->cap) {
        size_t cap = swept->cap ? swept->cap * 2 : 64;
        FolderId *ids = (FolderId *)realloc(swept->ids, cap * sizeof *ids);
        if (!ids) return;  // not remembered: swept once more, which does no harm
        swept->ids = ids;
        swept->cap = cap;
    }
    memmove(swept->ids + index + 1, swept->ids + index, (swept->count - index) * sizeof *swept->ids);
    swept->ids[index] = id;
    swept->count++;
}

// A walk item whose preparation a limit on open files put off, kept until
// a running conversion has given its descriptors back.
struct HeldItem {
    char *path, *out_folder, *out_root, *out_rel;  // owned; null where the item's are
};

void held_free(HeldItem *h) {
    free(h->path);
    free(h->out_folder);
    free(h->out_root);
    free(h->out_rel);
    memset(h, 0, sizeof *h);
}

char *dup_or_null(const char *s, bool *failed) {
    if (!s) return nullptr;
    char *d = strdup(s);
    if (!d) *failed = true;
    return d;
}

bool held_keep(HeldItem *h, const WalkItem *item) {
    bool failed = false;
    HeldItem k = {dup_or_null(item->path, &failed), dup_or_null(item->out_folder, &failed),
                  dup_or_null(item->out_root, &failed), dup_or_null(item->out_rel, &failed)};
    if (failed) {
        held_free(&k);
        return false;
    }
    *h = k;
    return true;
}

WalkItem held_item(const HeldItem *h) { return {h->path, h->out_folder, h->out_root, h->out_rel}; }

// The errors of a limit on open files or processes, which a conversion
// that ends lifts.
bool limit_error(int err) {
    return err == EMFILE || err == ENFILE || err == EAGAIN || err == ENOMEM;
}

// Where a conversion is between its start and its OK or NG line.
enum State { kFree, kRunning, kEnded };

// One conversion, from its naming to its OK or NG line.
struct Conversion {
    char *source;  // the path, owned
    OutputFile out;
    int has_temp;  // its temporary file exists
    State state;   // kEnded: judged, its publication still to come
    long order;    // when it started: the batch's files in order
    Worker worker;
    int result;    // once ended: 0, or the failure with its message
    char message[WORKER_MESSAGE_SIZE];
};

struct Batch {
    const CliOptions *opts;
    FILE *out;
    const BatchOps *ops;
    Walk *walk;
    int jobs;
    int threads;         // each worker's, under -p fast
    Conversion *slots;   // 2 x jobs: those running, and those ended meanwhile
    int slot_count;
    Conversion pending;  // the next file, named but not started yet
    int has_pending;
    HeldItem held;       // the next item, put off by a limit before its naming
    int has_held;
    int running;
    long started;
    int failures;
    SweptFolders swept;
    char made[PATH_MAX];  // the mirrored folder made last
};

void conversion_release(Conversion *c) {
    output_file_release(&c->out);
    free(c->source);
    c->source = nullptr;
    c->has_temp = 0;
    c->state = kFree;
}

bool claimed_by(const Conversion *c, const OutputFile *f) {
    return &c->out != f && c->out.dir_dev == f->dir_dev && c->out.dir_ino == f->dir_ino &&
           strcmp(c->out.name, f->name) == 0;
}

// A name is held by every conversion under way that has its temporary file:
// those running or not yet published, and the next one when its start was
// put off.
bool in_use(const void *context, const OutputFile *f) {
    const Batch *b = (const Batch *)context;
    for (int i = 0; i < b->slot_count; i++)
        if (b->slots[i].state != kFree && claimed_by(&b->slots[i], f)) return true;
    return b->has_pending && b->pending.has_temp && claimed_by(&b->pending, f);
}

void print_no_memory(FILE *out, const char *source) {
    print_ng_line(out, source, kalvenor_is_english() ? "Not enough memory" : "メモリが足りません");
}

// Conversions that hold descriptors or a process and will give them back:
// those running, and those ended but not yet published.
bool others_hold(const Batch *b) {
    if (b->running > 0) return true;
    for (int i = 0; i < b->slot_count; i++)
        if (b->slots[i].state == kEnded) return true;
    return false;
}

// The library call that makes this run's outputs.
WorkerTask task_of(const CliOptions *opts) {
    if (opts->extract) return kalvenor_extract_fd;
    if (opts->thumbnails) return kalvenor_thumbnail;
    return kalvenor_convert_fd;
}

enum { kPrepared = 0, kPrepareFailed = -1, kPrepareLimited = 1 };

// Names the output of the walk's item and opens its folder (made first when
// it mirrors a walked one), before any decoding: a folder that is missing
// or refuses files fails the file at once, and so does, with -x, a DNG that
// holds no original or no usable name for it. kPrepareLimited: a limit on
// open files stopped it (errno says which), nothing printed.
int prepare(Batch *b, Conversion *c, const WalkItem *item) {
    memset(c, 0, sizeof *c);
    output_file_init(&c->out);
    c->source = strdup(item->path);
    if (!c->source) {
        print_no_memory(b->out, item->path);
        return kPrepareFailed;
    }
    char original[KALVENOR_NAME_MAX + 1] = "";
    if (b->opts->extract) {
        char message[WORKER_MESSAGE_SIZE] = "";
        errno = 0;
        if (kalvenor_original_name(c->source, original, sizeof original, message, sizeof message) != 0) {
            if (errno == EMFILE || errno == ENFILE) return kPrepareLimited;
            print_ng_line(b->out, c->source, message);
            return kPrepareFailed;
        }
    }
    if (item->out_root && strcmp(b->made, item->out_folder) != 0) {
        if (folders_make(item->out_root, item->out_rel) != 0) {
            if (errno == EMFILE || errno == ENFILE) return kPrepareLimited;
            print_folder_ng_line(b->out, c->source, errno, item->out_folder);
            return kPrepareFailed;
        }
        snprintf(b->made, sizeof b->made, "%s", item->out_folder);
    }
    int named = b->opts->extract
                    ? naming_init_named(&c->out, c->source, item->out_folder, original)
                    : naming_init(&c->out, c->source, item->out_folder,
                                  b->opts->thumbnails ? ".jpg" : ".dng");
    if (named != 0) {
        print_naming_ng_line(b->out, c->source);
        return kPrepareFailed;
    }
    if (tempfile_open_folder(&c->out) != 0) {
        if (errno == EMFILE || errno == ENFILE) return kPrepareLimited;
        print_folder_ng_line(b->out, c->source, errno, c->out.folder);
        return kPrepareFailed;
    }
    sweep_once(&b->swept, &c->out);
    return 0;
}

// After the conversion: publication and OK, or the NG line.
void finish(Batch *b, Conversion *c, int result, const char *message) {
    NameClaims claims = {in_use, b};
    if (result != 0) {
        tempfile_discard(&c->out);
        print_ng_line_leaving(b->out, c->source, message, c->out.left);
        b->failures++;
    } else if (publish_output(&c->out, b->ops->pubs, &claims) != 0) {
        print_publish_ng_line(b->out, c->source, c->out.path, c->out.left);
        b->failures++;
    } else {
        print_ok_line(b->out, c->source, c->out.path);
    }
    conversion_release(c);
}

// Judges a worker that has ended; its publication comes after the next
// workers have started, and until then it keeps its name.
void judge(Batch *b, Conversion *c) {
    worker_drain(&c->worker, b->out);
    fflush(b->out);
    memcpy(c->message, c->worker.message, sizeof c->message);
    c->result = worker_decide(stop_requested, c->worker.collected, c->worker.status,
                              c->worker.in_message, c->message);
    c->state = kEnded;
    b->running--;
}

Conversion *free_slot(Batch *b) {
    for (int i = 0; i < b->slot_count; i++)
        if (b->slots[i].state == kFree) return &b->slots[i];
    return nullptr;
}

enum Fill { kFilled, kWaiting, kExhausted };

// Starts the next files while workers are free: named in order, each one's
// name chosen only once no running conversion could still take it.
Fill fill(Batch *b) {
    while (!stop_requested && b->running < b->jobs) {
        if (!b->has_pending) {
            WalkItem item;
            if (b->has_held) {
                item = held_item(&b->held);
            } else {
                int kind = walk_next(b->walk, &item);
                if (kind == WALK_END) return kExhausted;
                if (kind == WALK_UNREADABLE) {
                    print_unreadable_folder_line(b->out, item.path);
                    b->failures++;
                    continue;
                }
            }
            int prepared = prepare(b, &b->pending, &item);
            int err = errno;
            if (prepared != kPrepared) conversion_release(&b->pending);
            if (prepared == kPrepareLimited && others_hold(b)) {
                if (b->has_held || held_keep(&b->held, &item)) {
                    b->has_held = 1;
                    return kWaiting;
                }
                print_no_memory(b->out, item.path);
            } else if (prepared == kPrepareLimited) {
                print_limit_ng_line(b->out, item.path, err);
            }
            if (b->has_held) {
                held_free(&b->held);
                b->has_held = 0;
            }
            if (prepared != kPrepared) {
                b->failures++;
                continue;
            }
            b->has_pending = 1;
        }
        Conversion *p = &b->pending;
        if (!p->has_temp) {
            NameClaims claims = {in_use, b};
            int chosen = naming_choose(&p->out, p->source, &claims);
            if (chosen == NAMING_WAIT) return kWaiting;
            if (chosen != 0) {
                print_naming_ng_line(b->out, p->source);
            } else if (tempfile_create(&p->out) != 0) {
                int err = errno;
                if ((err == EMFILE || err == ENFILE) && others_hold(b) && !p->out.left[0])
                    return kWaiting;
                print_folder_ng_line(b->out, p->source, err, p->out.folder, p->out.left);
            } else {
                p->has_temp = 1;
            }
            if (!p->has_temp) {
                conversion_release(p);
                b->has_pending = 0;
                b->failures++;
                continue;
            }
        }
        Conversion *c = free_slot(b);
        if (!c) return kWaiting;
        *c = *p;
        b->has_pending = 0;
        WorkerJob job = {c->source, c->out.temp_fd, c->out.path, b->opts->progress, b->threads,
                         task_of(b->opts)};
        if (worker_start(&c->worker, &job, b->ops->procs) != 0) {
            if (limit_error(errno) && others_hold(b)) {
                // A limit on processes or descriptors: tried again once a
                // worker has ended.
                *p = *c;
                b->has_pending = 1;
                return kWaiting;
            }
            // No worker at all: here, without a CPU limit or protection.
            print_start_line(b->out, c->source);
            char message[WORKER_MESSAGE_SIZE];
            int result = convert_in_process(c->source, c->out.temp_fd, c->out.path, message,
                                            task_of(b->opts), b->opts->progress);
            finish(b, c, result, message);
            continue;
        }
        c->state = kRunning;
        c->order = b->started++;
        b->running++;
        supervise_begin(&c->worker, b->opts->share);
        print_start_line(b->out, c->source);
    }
    return kFilled;
}

// The conversions in the given state, in the order they started.
int in_order(Batch *b, State state, Conversion **list) {
    int n = 0;
    for (int i = 0; i < b->slot_count; i++)
        if (b->slots[i].state == state) list[n++] = &b->slots[i];
    std::sort(list, list + n, [](const Conversion *x, const Conversion *y) { return x->order < y->order; });
    return n;
}

// Publishes or fails the conversions that have ended, in their order, and
// says how many.
int publish_ended(Batch *b) {
    Conversion *list[2 * JOBS_MAX];
    int n = in_order(b, kEnded, list);
    for (int i = 0; i < n; i++) finish(b, list[i], list[i]->result, list[i]->message);
    return n;
}

void interrupt_all(Batch *b) {
    // Judged before the stop: complete, and reported as such.
    publish_ended(b);
    Conversion *list[2 * JOBS_MAX];
    int n = in_order(b, kRunning, list);
    Worker *workers[JOBS_MAX];
    for (int i = 0; i < n; i++) workers[i] = &list[i]->worker;
    supervise_stop_all(workers, n, b->ops->procs);
    for (int i = 0; i < n; i++) {
        char message[WORKER_MESSAGE_SIZE] = "";
        worker_decide(1, 0, 0, 0, message);
        b->running--;
        finish(b, list[i], -1, message);
    }
    // Named but never started: it had no START line, and gets no line.
    if (b->has_pending) {
        if (b->pending.has_temp) tempfile_discard(&b->pending.out);
        conversion_release(&b->pending);
        b->has_pending = 0;
    }
}

void convert_all(Batch *b) {
    for (;;) {
        if (stop_requested) break;
        // One at a time, a file's OK line comes before the next one's START.
        if (b->jobs == 1) publish_ended(b);
        Fill filled = fill(b);
        // Their successors run already: the ended ones are published now,
        // their folder flushes no longer holding up the next starts.
        bool published = publish_ended(b) > 0;
        if (stop_requested) break;
        if (b->running == 0) {
            // The next file waited for a name that one of them held: it can
            // be named now. Nothing else waits with no conversion running.
            if (filled == kWaiting && published) continue;
            break;
        }
        Conversion *list[JOBS_MAX];
        int n = in_order(b, kRunning, list);
        Worker *workers[JOBS_MAX];
        for (int i = 0; i < n; i++) workers[i] = &list[i]->worker;
        int ended = supervise_step(workers, n, b->opts->share, b->out, b->ops->procs);
        if (stop_requested) break;
        for (int i = 0; ended > 0 && i < n; i++)
            if (list[i]->worker.collected || list[i]->worker.pid < 0) judge(b, list[i]);
    }
    if (stop_requested) interrupt_all(b);
}

int identify_file(const char *source, FILE *out) {
    char text[512];
    text[0] = '\0';
    int result = kalvenor_identify(source, text, sizeof text);
    print_id_line(out, source, text);
    return result == 0 ? 0 : -1;
}

void identify_all(Batch *b) {
    WalkItem item;
    int kind;
    while (!stop_requested && (kind = walk_next(b->walk, &item)) != WALK_END) {
        if (kind == WALK_UNREADABLE) {
            print_unreadable_folder_line(b->out, item.path);
            b->failures++;
        } else if (identify_file(item.path, b->out) != 0) {
            b->failures++;
        }
    }
}

}  // namespace

int run_batch(const CliOptions *opts, int jobs, int threads, int argc, char *const *argv,
              FILE *out, const BatchOps *ops) {
    int lost_before = status_lines_lost();
    Batch *b = (Batch *)calloc(1, sizeof(Batch));
    if (jobs < 1) jobs = 1;
    if (jobs > JOBS_MAX) jobs = JOBS_MAX;
    Conversion *slots = b ? (Conversion *)calloc(2 * (size_t)jobs, sizeof(Conversion)) : nullptr;
    Walk *walk = slots ? walk_open(argv + opts->first_file, argc - opts->first_file,
                                   opts->recursive, opts->output_folder, ops->walks,
                                   opts->extract ? WALK_TAKE_DNG : WALK_TAKE_RAW)
                       : nullptr;
    if (!walk) {
        free(slots);
        free(b);
        for (int i = opts->first_file; i < argc; i++) print_no_memory(out, argv[i]);
        return stop_requested ? 130 : 2;
    }
    b->opts = opts;
    b->out = out;
    b->ops = ops;
    b->walk = walk;
    b->jobs = jobs;
    b->threads = threads < 1 ? 1 : threads;
    b->slots = slots;
    b->slot_count = 2 * jobs;
    if (opts->identify)
        identify_all(b);
    else
        convert_all(b);
    int failures = b->failures;
    if (b->has_held) held_free(&b->held);
    free(b->swept.ids);
    walk_close(walk);
    free(slots);
    free(b);
    // Stopped: nothing more may block, not even a flush into a full pipe.
    if (stop_requested) return 130;
    // A status line that did not get out is a failure the reader must see.
    bool lost_lines = status_lines_lost() != lost_before || fflush(out) != 0 || ferror(out);
    return failures || lost_lines ? 2 : 0;
}

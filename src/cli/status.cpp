#include "cli/status.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/signals.h"
#include "core/message.h"
#include "kalvenor.h"
#include "protocol/escape.h"
#include "protocol/status_kinds.h"

namespace {

// One status line, built whole before any byte of it goes out. Paths of any
// length fit: beyond the fixed buffer the line moves to the heap.
struct Line {
    char *p;
    size_t len, cap;
    bool failed;  // no memory for it
};

char fixed_buffer[64 * 1024];
int lost = 0;        // lines that could not be written whole
bool torn = false;  // part of a line is out: nothing may follow it

void line_begin(Line *l) {
    l->p = fixed_buffer;
    l->len = 0;
    l->cap = sizeof fixed_buffer;
    l->failed = false;
}

char *room(Line *l, size_t more) {
    if (l->failed) return nullptr;
    if (l->len + more <= l->cap) return l->p + l->len;
    size_t cap = (l->len + more) * 2;
    char *p = (char *)malloc(cap);
    if (!p) {
        l->failed = true;
        return nullptr;
    }
    memcpy(p, l->p, l->len);
    if (l->p != fixed_buffer) free(l->p);
    l->p = p;
    l->cap = cap;
    return l->p + l->len;
}

void put(Line *l, const char *s, size_t n) {
    char *at = room(l, n);
    if (!at) return;
    memcpy(at, s, n);
    l->len += n;
}

void put_str(Line *l, const char *s) { put(l, s, strlen(s)); }

void put_path(Line *l, const char *path) {
    char *at = room(l, status_escape_size(path));
    if (at) l->len += status_escape_to(at, path);
}

// File-borne text: every control byte (0x00-0x1F, 0x7F) becomes a blank.
void put_clean(Line *l, const char *text) {
    size_t n = strlen(text);
    char *at = room(l, n);
    if (!at) return;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        at[i] = c < 0x20 || c == 0x7f ? ' ' : (char)c;
    }
    l->len += n;
}

// The file a failure left because it could not be removed, if any.
void put_left(Line *l, const char *left) {
    if (!left || !left[0]) return;
    put_str(l, kalvenor_is_english() ? " (this file could not be removed: "
                                     : "(次のファイルを削除できませんでした: ");
    put_clean(l, left);
    put_str(l, ")");
}

// "KIND\tsource\t" (the tab after the source only when more follows).
void begin(Line *l, StatusKind kind, const char *source, bool more) {
    line_begin(l);
    put_str(l, status_kind_name(kind));
    put(l, "\t", 1);
    put_path(l, source);
    if (more) put(l, "\t", 1);
}

// Waits until fd takes bytes again; false after about five seconds.
bool writable_soon(int fd) {
    for (int i = 0; i < 50; i++) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
}

// Writes the line whole, or not at all: a stop that interrupts the wait for
// a reader drops a line nothing of which is out yet; one that is partly out
// is finished while its reader takes bytes, so that lines never mix.
void send(Line *l, FILE *out, bool flush) {
    bool ok = !l->failed && !torn;
    int fd = fileno(out);
    if (ok && fd < 0) {
        ok = fwrite(l->p, 1, l->len, out) == l->len && (!flush || fflush(out) == 0);
    } else if (ok) {
        ok = fflush(out) == 0;
        size_t done = 0;
        while (ok && done < l->len) {
            ssize_t n = write(fd, l->p + done, l->len - done);
            if (n > 0) {
                done += (size_t)n;
            } else if (n < 0 && errno == EINTR && done > 0 && (!stop_requested || writable_soon(fd))) {
                continue;
            } else if (!(n < 0 && errno == EINTR && !stop_requested)) {
                torn = done > 0;
                ok = false;
            }
        }
    }
    if (!ok) lost++;
    if (l->p != fixed_buffer) free(l->p);
}

}  // namespace

int status_lines_lost(void) { return lost; }

void print_id_line(FILE *out, const char *source, const char *text) {
    Line l;
    begin(&l, STATUS_ID, source, true);
    put_clean(&l, text);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_start_line(FILE *out, const char *source) {
    Line l;
    begin(&l, STATUS_START, source, false);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_ok_line(FILE *out, const char *source, const char *output) {
    Line l;
    begin(&l, STATUS_OK, source, true);
    put_path(&l, output);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_ng_line(FILE *out, const char *source, const char *message) {
    Line l;
    begin(&l, STATUS_NG, source, true);
    put_clean(&l, message);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_naming_ng_line(FILE *out, const char *source) {
    Line l;
    begin(&l, STATUS_NG, source, true);
    put_str(&l, kalvenor_is_english() ? "Cannot choose an output file name\n"
                                      : "出力ファイル名を決められません\n");
    send(&l, out, true);
}

void print_folder_ng_line(FILE *out, const char *source, int err, const char *folder,
                          const char *left) {
    char limit[256];
    if (msg_open_limit(limit, sizeof limit, err)) {
        print_ng_line_leaving(out, source, limit, left);
        return;
    }
    bool en = kalvenor_is_english();
    const char *text;
    if (err == ENOENT)
        text = en ? "The output folder does not exist: " : "出力フォルダがありません: ";
    else if (err == ELOOP)
        text = en ? "The output folder is a symbolic link, which is not followed: "
                  : "出力フォルダがシンボリックリンクです(リンクはたどりません): ";
    else if (err == ENOTDIR)
        text = en ? "The output folder is not a folder: " : "出力フォルダがフォルダではありません: ";
    else
        text = en ? "Cannot write into the output folder: " : "出力フォルダに書き込めません: ";
    Line l;
    begin(&l, STATUS_NG, source, true);
    put_str(&l, text);
    put_clean(&l, folder);
    put_left(&l, left);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_publish_ng_line(FILE *out, const char *source, const char *output, const char *left) {
    Line l;
    begin(&l, STATUS_NG, source, true);
    put_str(&l, kalvenor_is_english() ? "Cannot rename the finished file: "
                                      : "完成ファイルの名前を変更できません: ");
    put_clean(&l, output);
    put_left(&l, left);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_ng_line_leaving(FILE *out, const char *source, const char *message, const char *left) {
    Line l;
    begin(&l, STATUS_NG, source, true);
    put_clean(&l, message);
    put_left(&l, left);
    put(&l, "\n", 1);
    send(&l, out, true);
}

void print_limit_ng_line(FILE *out, const char *source, int err) {
    char limit[256] = "";
    msg_open_limit(limit, sizeof limit, err);
    print_ng_line(out, source, limit);
}

void print_unreadable_folder_line(FILE *out, const char *folder) {
    Line l;
    begin(&l, STATUS_NG, folder, true);
    put_str(&l, kalvenor_is_english() ? "Cannot read the folder\n" : "フォルダを読み取れません\n");
    send(&l, out, true);
}

void print_prog_line_to(FILE *out, const char *source, int progress, int phase_end) {
    char numbers[32];
    int n = snprintf(numbers, sizeof numbers, "%d\t%d\n", progress, phase_end);
    Line l;
    begin(&l, STATUS_PROG, source ? source : "", true);
    put(&l, numbers, (size_t)n);
    send(&l, out, false);
}

void print_prog_line(void *source, int progress, int phase_end) {
    print_prog_line_to(stdout, static_cast<const char *>(source), progress, phase_end);
}

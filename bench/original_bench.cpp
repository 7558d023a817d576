// The embedded original's costs, one step per call:
//   bench_original embed SOURCE OUT    the value of SOURCE's container into OUT,
//                                      as the writer adds it to a DNG (read,
//                                      compress, digest, write)
//   bench_original dng SOURCE OUT.dng  a small DNG carrying SOURCE's original
//   bench_original extract DNG OUT     kalvenor_extract of DNG into OUT
// Each prints one line (bytes and figures) and exits 0, or prints why it
// failed and exits 1.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dng_fixture.h"
#include "kalvenor.h"
#include "original/original_container.h"
#include "original_value.h"

namespace {

int string_sink(void *context, const void *data, size_t n) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), n);
    return 0;
}

long long file_size(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

int embed(const char *source, const char *out) {
    long long size = file_size(source);
    FILE *f = size > 0 ? fopen(out, "wbx") : nullptr;
    if (!f) {
        fprintf(stderr, "bench_original: cannot read %s or create %s\n", source, out);
        return 1;
    }
    uint32_t length = 0;
    uint8_t digest[16];
    int st = orig_write(source, (uint64_t)size, orig_file_sink, f, &length, digest);
    if (fclose(f) != 0 || st != ORIG_OK) {
        fprintf(stderr, "bench_original: embedding failed (%d)\n", st);
        return 1;
    }
    printf("source %lld bytes, value %u bytes (%.3f)\n", size, length, (double)length / size);
    return 0;
}

int make_dng(const char *source, const char *out) {
    OrigContainer c;
    orig_init(&c);
    std::string value;
    if (orig_prepare(source, &c) != ORIG_OK || orig_emit(&c, string_sink, &value) != ORIG_OK) {
        fprintf(stderr, "bench_original: cannot prepare %s\n", source);
        return 1;
    }
    FixtureSpec spec;
    spec.big_endian = true;
    spec.unique_camera_model = spec.model;
    const char *slash = strrchr(source, '/');
    std::string name = slash ? slash + 1 : source;
    bool ok = fixture_write(out, fixture_with_original(
                                     spec, value, std::string((char *)c.digest, 16), name));
    orig_free(&c);
    if (!ok) {
        fprintf(stderr, "bench_original: cannot write %s\n", out);
        return 1;
    }
    printf("%s: %lld bytes\n", out, file_size(out));
    return 0;
}

int extract(const char *dng, const char *out) {
    kalvenor_set_english(1);
    char message[512];
    int rc = kalvenor_extract(dng, out, message, sizeof message);
    if (rc != 0) {
        fprintf(stderr, "bench_original: %d %s\n", rc, message);
        return 1;
    }
    printf("%s: %lld bytes\n", out, file_size(out));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "embed") == 0) return embed(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "dng") == 0) return make_dng(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3]);
    fprintf(stderr, "usage: bench_original embed|dng|extract IN OUT\n");
    return 1;
}

// The least any read-back of a DNG can cost: LibRaw opens the file and
// unpacks its raw image, nothing else (bench/verify.sh times it beside -v).
#include <libraw/libraw.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_unpack file\n");
        return 1;
    }
    LibRaw *raw = new LibRaw(0);
    int rc = raw->open_file(argv[1]);
    if (rc == 0) rc = raw->unpack();
    if (rc != 0) {
        fprintf(stderr, "bench_unpack: %s: %s\n", argv[1], libraw_strerror(rc));
        return 1;
    }
    delete raw;
    return 0;
}

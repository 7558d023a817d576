// Writes a large synthetic DNG for the benchmarks: a six-by-six CFA (which
// the converter demosaics) or a Bayer one, of the given size.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dng_fixture.h"

int main(int argc, char **argv) {
    if (argc != 5 || (strcmp(argv[4], "xtrans") && strcmp(argv[4], "bayer"))) {
        fprintf(stderr, "usage: bench_big_dng output width height xtrans|bayer\n");
        return 1;
    }
    FixtureSpec spec = strcmp(argv[4], "xtrans") == 0 ? fixture_xtrans_spec() : FixtureSpec();
    spec.width = atoi(argv[2]);
    spec.height = atoi(argv[3]);
    if (!fixture_write(argv[1], spec)) {
        fprintf(stderr, "bench_big_dng: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

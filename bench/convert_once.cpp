// Runs one kalvenor_convert, as the worker would, without the front end.
#include <cstdio>

#include "kalvenor.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_convert source output\n");
        return 1;
    }
    kalvenor_set_english(1);
    char message[512] = "";
    int rc = kalvenor_convert(argv[1], argv[2], message, sizeof message);
    if (rc != 0) fprintf(stderr, "bench_convert: %d %s\n", rc, message);
    return rc;
}

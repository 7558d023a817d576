// Runs one kalvenor_convert, as the worker would, without the front end:
// bench_convert [-c] [-e] [-v] [-t THREADS] source output (-c: lossless JPEG;
// -e: the original embedded; -v: the DNG read back and compared; threads
// default 1, as under -p normal).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kalvenor.h"

int main(int argc, char **argv) {
    int i = 1, compress = 0, embed = 0, verify = 0, threads = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-c"))
            compress = 1;
        else if (!strcmp(argv[i], "-e"))
            embed = 1;
        else if (!strcmp(argv[i], "-v"))
            verify = 1;
        else if (!strcmp(argv[i], "-t") && i + 1 < argc)
            threads = atoi(argv[++i]);
        else
            break;
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: bench_convert [-c] [-e] [-v] [-t threads] source output\n");
        return 1;
    }
    kalvenor_set_english(1);
    kalvenor_set_compression(compress);
    kalvenor_set_embed_original(embed);
    kalvenor_set_verify(verify);
    kalvenor_set_threads(threads);
    char message[512] = "";
    int rc = kalvenor_convert(argv[i], argv[i + 1], message, sizeof message);
    if (rc != 0) fprintf(stderr, "bench_convert: %d %s\n", rc, message);
    return rc;
}

// A stand-in for the kalvenor command that only talks: for the window's
// benchmark, the status lines of a conversion at the rate a pipe takes
// them, each line flushed as the real command flushes it.
//   fake_kalvenor [options] -- file...   (-i: ID lines; else START, PROG, OK)
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    bool identify = false;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--"); i++)
        if (!strcmp(argv[i], "-i")) identify = true;
    for (i++; i < argc; i++) {
        const char *f = argv[i];
        if (identify) {
            printf("ID\t%s\tFake camera  6000x4000  Supported (raw data stored as is)  "
                   "Look: Standard  Baseline exposure +0.00 EV\n", f);
            fflush(stdout);
            continue;
        }
        printf("START\t%s\n", f);
        fflush(stdout);
        for (int p = 0; p <= 1000; p += 10) {
            printf("PROG\t%s\t%d\t%d\n", f, p, p < 650 ? 650 : 1000);
            fflush(stdout);
        }
        printf("OK\t%s\t%s.dng\n", f, f);
        fflush(stdout);
    }
    return 0;
}

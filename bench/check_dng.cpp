// Independent check of a benchmark output: LibRaw re-opens and unpacks the
// DNG; given the source, a CFA DNG must carry exactly the source's visible
// samples and a linear DNG the source's size (tests/support/raw_samples.h).
#include <libraw/libraw.h>

#include <cstdio>
#include <string>

#include "raw_samples.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: bench_check output.dng [source]\n");
        return 2;
    }
    std::string error, summary = raw_samples_summary(argv[1], &error);
    if (summary.empty()) {
        printf("%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    printf("LibRaw %s unpacks %s", LibRaw::version(), summary.c_str());
    bool image = summary.find("(no image,") == std::string::npos;
    if (argc == 2) {
        printf("\n");
        return image ? 0 : 1;
    }
    std::string mismatch = sample_mismatch(argv[1], argv[2]);
    if (!mismatch.empty()) {
        printf("; %s\n", mismatch.c_str());
        return 1;
    }
    bool cfa = summary.find("(CFA,") != std::string::npos;
    printf(cfa ? "; every sample equals the source's\n" : "; same size as the source\n");
    return 0;
}

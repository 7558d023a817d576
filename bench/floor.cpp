// The floor of a conversion: open and unpack a file with the same LibRaw, then
// write the given number of bytes through one buffered stream and flush them
// to the disk, as kalvenor does before it reports a DNG. Nothing a converter
// that keeps that promise does can be cheaper than this.
#include <libraw/libraw.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: bench_floor input output bytes\n");
        return 1;
    }
    long long bytes = atoll(argv[3]);
    LibRaw *raw = new LibRaw(0);
    if (raw->open_file(argv[1]) != 0 || raw->unpack() != 0 || !raw->imgdata.rawdata.raw_image) {
        fprintf(stderr, "bench_floor: cannot unpack %s\n", argv[1]);
        return 1;
    }
    const char *data = (const char *)raw->imgdata.rawdata.raw_image;
    long long have = (long long)raw->imgdata.sizes.raw_pitch * raw->imgdata.sizes.raw_height;
    FILE *out = fopen(argv[2], "wbx");
    if (!out) return 1;
    // Larger outputs (linear DNGs) repeat the raw buffer.
    while (bytes > 0) {
        long long n = bytes < have ? bytes : have;
        if (fwrite(data, 1, (size_t)n, out) != (size_t)n) return 1;
        bytes -= n;
    }
    if (fflush(out) != 0 || fsync(fileno(out)) != 0) return 1;
    if (fclose(out) != 0) return 1;
    delete raw;
    return 0;
}

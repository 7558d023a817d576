// Independent check of a benchmark output: LibRaw re-opens and unpacks the
// DNG; given the source, a CFA DNG must carry exactly the source's visible
// samples and a linear DNG the source's size.
#include <libraw/libraw.h>

#include <cstdio>
#include <memory>

namespace {

// Opens one or two raw files through LibRaw and turns what it finds into text and an exit code: 0
// for a pass, 1 for a failed check or an unreadable file, 2 for wrong usage. unpack fills an
// Unpacked, which owns its LibRaw object, and main reads the image data through it. With a source
// given, the checks run from cheap to costly: size, then kind of image, then samples.
struct Unpacked {
    std::unique_ptr<LibRaw> p{new LibRaw(0)};
    bool ok = false;
};

bool unpack(const char *path, Unpacked &u) {
    int rc = u.p->open_file(path);
    if (rc == 0) rc = u.p->unpack();
    if (rc != 0) {
        printf("%s: LibRaw cannot unpack it: %s\n", path, libraw_strerror(rc));
        return false;
    }
    u.ok = true;
    return true;
}

unsigned sample(const LibRaw *p, int y, int x) {
    const libraw_data_t &d = p->imgdata;
    // raw_pitch counts bytes and a sample takes two, so a pitch of 12152 steps 6076 samples per
    // row. The margins below move (0, 0) to the first visible sample.
    size_t pitch = d.sizes.raw_pitch / 2;
    return d.rawdata.raw_image[(size_t)(y + d.sizes.top_margin) * pitch + x + d.sizes.left_margin];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: bench_check output.dng [source]\n");
        return 2;
    }
    Unpacked dng;
    if (!unpack(argv[1], dng)) return 1;
    const libraw_data_t &d = dng.p->imgdata;
    const char *kind = d.rawdata.raw_image      ? "CFA"
                       : d.rawdata.color3_image ? "linear, 3 samples"
                       : d.rawdata.color4_image ? "linear, 4 samples"
                                                : "no image";
    printf("LibRaw %s unpacks %dx%d (%s, %s %s)", LibRaw::version(), d.sizes.width, d.sizes.height,
           kind, d.idata.make, d.idata.model);
    if (argc == 2) {
        printf("\n");
        return d.rawdata.raw_image || d.rawdata.color3_image || d.rawdata.color4_image ? 0 : 1;
    }
    Unpacked src;
    if (!unpack(argv[2], src)) return 1;
    const libraw_data_t &s = src.p->imgdata;
    // The loop below takes its bounds from the DNG and reads the source at the same coordinates,
    // so equal sizes must be settled first.
    if (s.sizes.width != d.sizes.width || s.sizes.height != d.sizes.height) {
        printf("; size differs from the source's %dx%d\n", s.sizes.width, s.sizes.height);
        return 1;
    }
    // A linear DNG has several values per pixel and no single CFA sample to match, so here size
    // and a present image decide.
    if (!d.rawdata.raw_image) {
        printf("; same size as the source\n");
        return d.rawdata.color3_image || d.rawdata.color4_image ? 0 : 1;
    }
    if (!s.rawdata.raw_image) {
        printf("; the source has no CFA samples to compare\n");
        return 1;
    }
    long long differ = 0;
    for (int y = 0; y < d.sizes.height; ++y)
        for (int x = 0; x < d.sizes.width; ++x)
            if (sample(dng.p.get(), y, x) != sample(src.p.get(), y, x)) ++differ;
    if (differ) {
        printf("; %lld samples differ from the source\n", differ);
        return 1;
    }
    printf("; every sample equals the source's\n");
    return 0;
}

/*
 * Opens files with LibRaw and looks at the unpacked samples before any demosaicing. Each path
 * becomes an Unpacked, whose rc must be checked before its image is read. sample_mismatch compares
 * sizes, then the kind of image, then sample by sample, and returns at the first of these that
 * settles the answer; raw_samples_summary describes one file.
 */
#include "raw_samples.h"

#include <libraw/libraw.h>

#include <cstdio>
#include <memory>

namespace {

struct Unpacked {
    std::unique_ptr<LibRaw> p{new LibRaw(0)};
    int rc;
    explicit Unpacked(const std::string &path) {
        // unpack needs an opened file, so it runs only after open_file gives 0; rc keeps the first
        // failure.
        rc = p->open_file(path.c_str());
        if (rc == 0) rc = p->unpack();
    }
    const libraw_rawdata_t &raw() const { return p->imgdata.rawdata; }
    bool cfa() const { return raw().raw_image != nullptr; }
    bool linear() const { return raw().color3_image || raw().color4_image; }
    unsigned sample(int y, int x, int c) const {
        const libraw_image_sizes_t &s = p->imgdata.sizes;
        // y and x count from the visible area; the margins move them into the full raw frame,
        // whose masked border is thus never compared.
        size_t row = (size_t)(y + s.top_margin), col = (size_t)(x + s.left_margin);
        // raw_pitch is the row length in bytes, divided here by the size of a pixel: 2 for one
        // 16-bit sample, 8 for four, 6 for three. A CFA row of 8000 bytes steps by 4000.
        if (raw().raw_image) return raw().raw_image[row * (s.raw_pitch / 2) + col];
        if (raw().color4_image) return raw().color4_image[row * (s.raw_pitch / 8) + col][c];
        return raw().color3_image[row * (s.raw_pitch / 6) + col][c];
    }
};

}  // namespace

std::string sample_mismatch(const std::string &dng, const std::string &other, SampleMatch rule) {
    Unpacked d(dng), s(other);
    const char *whose = rule == MATCH_SOURCE ? "the source" : "the other file";
    if (d.rc != 0) return "LibRaw cannot unpack the DNG: " + std::string(libraw_strerror(d.rc));
    if (s.rc != 0) return "LibRaw cannot unpack " + std::string(whose) + ": " + libraw_strerror(s.rc);
    const libraw_image_sizes_t &dz = d.p->imgdata.sizes, &sz = s.p->imgdata.sizes;
    if (dz.width != sz.width || dz.height != sz.height)
        return "size " + std::to_string(dz.width) + "x" + std::to_string(dz.height) + ", " + whose +
               "'s " + std::to_string(sz.width) + "x" + std::to_string(sz.height);
    if (!d.cfa() && !d.linear()) return "the DNG has no image";
    int colours = 1;
    if (rule == MATCH_SOURCE) {
        // A demosaiced DNG has no samples to hold against a mosaic, so equal sizes are enough
        // here.
        if (!d.cfa()) return "";
        if (!s.cfa()) return "the source has no CFA samples";
    } else {
        // The DNG is known to have an image by now, so the second half catches another file with
        // none, which would otherwise pass as equally not CFA.
        if (d.cfa() != s.cfa() || !(s.cfa() || s.linear()))
            return std::string("the DNG is ") + (d.cfa() ? "CFA" : "linear") + ", the other file not";
        colours = d.cfa() ? 1 : 3;
    }
    long long differ = 0;
    for (int y = 0; y < dz.height; y++)
        for (int x = 0; x < dz.width; x++)
            for (int c = 0; c < colours; c++) differ += d.sample(y, x, c) != s.sample(y, x, c);
    return differ ? std::to_string(differ) + " samples differ from " + whose + "'s" : "";
}

std::string raw_samples_summary(const std::string &path, std::string *error) {
    Unpacked u(path);
    if (u.rc != 0) {
        *error = "LibRaw cannot unpack it: " + std::string(libraw_strerror(u.rc));
        return "";
    }
    const libraw_data_t &d = u.p->imgdata;
    const char *kind = d.rawdata.raw_image      ? "CFA"
                       : d.rawdata.color3_image ? "linear, 3 samples"
                       : d.rawdata.color4_image ? "linear, 4 samples"
                                                : "no image";
    char text[512];
    snprintf(text, sizeof text, "%dx%d (%s, %s %s)", d.sizes.width, d.sizes.height, kind,
             d.idata.make, d.idata.model);
    return text;
}

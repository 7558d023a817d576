// bench_preview_match FILE...: how closely the DNG's previews look like the
// picture the camera showed. For every file that carries an embedded JPEG
// of at least 1024 pixels on its long side and converts, the DNG is written
// with -s medium, its previews are read back by LibRaw's own thumbnail
// reader (the small sRGB bitmap and the JPEG), and each is compared with
// the camera's JPEG reduced to the preview's size by area averaging: the
// mean absolute difference per channel (0-255) at the best offset within
// 3 pixels (the camera's JPEG may frame a few pixels differently), and the
// means of both. One line per file and preview:
//   NAME PREVIEW WxH mad R G B offset DX DY mean_camera R G B mean_dng R G B
// Files without such a JPEG, or that do not convert, say "skipped". Exit 1
// when a pair exceeds the limit (-l, default 8).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/libraw_compat.h"
#include "kalvenor.h"
#include "picture/jpeg_reduce.h"
#include "picture/rgb_image.h"

namespace {

struct Image {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

bool from_rgb(const RgbImage &in, Image *out) {
    if (!in.pixels) return false;
    out->w = in.width;
    out->h = in.height;
    out->rgb.assign(in.pixels, in.pixels + (size_t)in.width * in.height * 3);
    return true;
}

bool decode_jpeg(const uint8_t *data, size_t size, Image *out) {
    RgbImage img = {0, 0, nullptr};
    if (jpeg_decode_reduced(data, size, 1u << 16, 1ull << 28, &img) != JPEG_DECODE_OK) return false;
    bool ok = from_rgb(img, out);
    rgb_free(&img);
    return ok;
}

// Area-average reduction of a to w x h (each output pixel the mean of the
// input area it covers, fractions weighted).
Image reduce_to(const Image &a, uint32_t w, uint32_t h) {
    Image out;
    out.w = w;
    out.h = h;
    out.rgb.assign((size_t)w * h * 3, 0);
    const double sx = (double)a.w / w, sy = (double)a.h / h;
    std::vector<double> row((size_t)w * 3);
    for (uint32_t y = 0; y < h; y++) {
        std::fill(row.begin(), row.end(), 0.0);
        double y0 = y * sy, y1 = (y + 1) * sy;
        for (uint32_t iy = (uint32_t)y0; iy < a.h && iy < y1; iy++) {
            double wy = std::fmin(y1, iy + 1.0) - std::fmax(y0, (double)iy);
            if (wy <= 0) continue;
            for (uint32_t x = 0; x < w; x++) {
                double x0 = x * sx, x1 = (x + 1) * sx;
                for (uint32_t ix = (uint32_t)x0; ix < a.w && ix < x1; ix++) {
                    double wx = std::fmin(x1, ix + 1.0) - std::fmax(x0, (double)ix);
                    if (wx <= 0) continue;
                    const uint8_t *p = &a.rgb[((size_t)iy * a.w + ix) * 3];
                    for (int k = 0; k < 3; k++) row[x * 3 + k] += p[k] * wx * wy;
                }
            }
        }
        for (size_t i = 0; i < row.size(); i++)
            out.rgb[(size_t)y * w * 3 + i] = (uint8_t)std::lround(row[i] / (sx * sy));
    }
    return out;
}

struct Match {
    double mad[3], mean_a[3], mean_b[3];
    int dx, dy;
};

// The mean absolute difference of b shifted by (dx, dy) against a, over
// their overlap less a margin of 3 pixels.
Match compare(const Image &a, const Image &b) {
    Match best = {};
    double best_total = 1e30;
    const int m = 3;
    for (int dy = -m; dy <= m; dy++)
        for (int dx = -m; dx <= m; dx++) {
            double sum[3] = {0, 0, 0}, ma[3] = {0, 0, 0}, mb[3] = {0, 0, 0};
            size_t n = 0;
            for (int y = m; y + m < (int)a.h; y++)
                for (int x = m; x + m < (int)a.w; x++) {
                    int by = y + dy, bx = x + dx;
                    if (by < 0 || bx < 0 || by >= (int)b.h || bx >= (int)b.w) continue;
                    const uint8_t *p = &a.rgb[((size_t)y * a.w + x) * 3];
                    const uint8_t *q = &b.rgb[((size_t)by * b.w + bx) * 3];
                    for (int k = 0; k < 3; k++) {
                        sum[k] += std::abs((int)p[k] - (int)q[k]);
                        ma[k] += p[k];
                        mb[k] += q[k];
                    }
                    n++;
                }
            if (!n) continue;
            double total = sum[0] + sum[1] + sum[2];
            if (total < best_total) {
                best_total = total;
                for (int k = 0; k < 3; k++) {
                    best.mad[k] = sum[k] / n;
                    best.mean_a[k] = ma[k] / n;
                    best.mean_b[k] = mb[k] / n;
                }
                best.dx = dx;
                best.dy = dy;
            }
        }
    return best;
}

// The largest JPEG LibRaw lists in the file, decoded; false when none.
bool largest_jpeg(LibRaw &p, Image *out) {
    const libraw_thumbnail_list_t &list = p.imgdata.thumbs_list;
    int best = -1;
    for (int i = 0; i < list.thumbcount && i < LIBRAW_THUMBNAIL_MAXCOUNT; i++) {
        const libraw_thumbnail_item_t &t = list.thumblist[i];
        if (t.tformat != LIBRAW_INTERNAL_THUMBNAIL_JPEG) continue;
        if (best < 0 || (uint64_t)t.twidth * t.theight >
                            (uint64_t)list.thumblist[best].twidth * list.thumblist[best].theight)
            best = i;
    }
    if (best < 0 || p.unpack_thumb_ex(best) != LIBRAW_SUCCESS) return false;
    const libraw_thumbnail_t &th = p.imgdata.thumbnail;
    if (th.tformat != LIBRAW_THUMBNAIL_JPEG) return false;
    return decode_jpeg(reinterpret_cast<const uint8_t *>(th.thumb), th.tlength, out);
}

// The DNG's previews as LibRaw reads them: the bitmap and the JPEG.
bool dng_previews(const std::string &dng, Image *small, Image *medium) {
    LibRaw p(0);
    if (p.open_file(dng.c_str()) != 0) return false;
    const libraw_thumbnail_list_t &list = p.imgdata.thumbs_list;
    for (int i = 0; i < list.thumbcount && i < LIBRAW_THUMBNAIL_MAXCOUNT; i++) {
        if (p.unpack_thumb_ex(i) != LIBRAW_SUCCESS) continue;
        const libraw_thumbnail_t &th = p.imgdata.thumbnail;
        if (th.tformat == LIBRAW_THUMBNAIL_JPEG) {
            decode_jpeg(reinterpret_cast<const uint8_t *>(th.thumb), th.tlength, medium);
        } else if (th.tformat == LIBRAW_THUMBNAIL_BITMAP && th.tcolors == 3) {
            small->w = th.twidth;
            small->h = th.theight;
            small->rgb.assign(th.thumb, th.thumb + (size_t)th.twidth * th.theight * 3);
        }
    }
    return small->w && medium->w;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int main(int argc, char **argv) {
    double limit = 8;
    int first = 1;
    if (argc > 2 && !strcmp(argv[1], "-l")) {
        limit = atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: bench_preview_match [-l LIMIT] FILE...\n");
        return 2;
    }
    char scratch[] = "/tmp/kalvenor-preview-match-XXXXXX";
    if (!mkdtemp(scratch)) return 2;
    kalvenor_set_english(1);
    kalvenor_set_preview(KALVENOR_PREVIEW_MEDIUM);
    int missed = 0;
    for (int i = first; i < argc; i++) {
        std::string name = base_name(argv[i]);
        Image camera;
        {
            LibRaw p(0);
            if (p.open_file(argv[i]) != 0 || !largest_jpeg(p, &camera) ||
                std::max(camera.w, camera.h) < 1024) {
                printf("%s\tskipped: no embedded JPEG of 1024 pixels or more\n", name.c_str());
                continue;
            }
        }
        std::string dng = std::string(scratch) + "/out.dng";
        unlink(dng.c_str());
        char message[512] = "";
        if (kalvenor_convert(argv[i], dng.c_str(), message, sizeof message) != 0) {
            printf("%s\tskipped: does not convert (%s)\n", name.c_str(), message);
            continue;
        }
        Image small, medium;
        if (!dng_previews(dng, &small, &medium)) {
            printf("%s\tFAILED: the DNG's previews cannot be read\n", name.c_str());
            missed = 1;
            continue;
        }
        const struct { const char *what; const Image *img; } previews[] = {{"small", &small},
                                                                            {"medium", &medium}};
        for (const auto &pv : previews) {
            const Image &b = *pv.img;
            if ((camera.w > camera.h) != (b.w > b.h)) {
                printf("%s\t%s\tFAILED: turned otherwise than the camera's JPEG\n", name.c_str(), pv.what);
                missed = 1;
                continue;
            }
            Image a = reduce_to(camera, b.w, b.h);
            Match m = compare(a, b);
            bool met = m.mad[0] <= limit && m.mad[1] <= limit && m.mad[2] <= limit;
            missed |= !met;
            printf("%s\t%s\t%ux%u\tmad %.1f %.1f %.1f\toffset %d %d\tmean_camera %.1f %.1f %.1f"
                   "\tmean_dng %.1f %.1f %.1f\t%s\n",
                   name.c_str(), pv.what, b.w, b.h, m.mad[0], m.mad[1], m.mad[2], m.dx, m.dy,
                   m.mean_a[0], m.mean_a[1], m.mean_a[2], m.mean_b[0], m.mean_b[1], m.mean_b[2],
                   met ? "met" : "missed");
        }
        unlink(dng.c_str());
    }
    rmdir(scratch);
    return missed;
}

// render_diff A B: the mean absolute difference per channel (0-255) of two
// renderings of one picture, at the offset that aligns them best. The readers
// crop differently (a few pixels of border, or the DNG's default crop against
// the source's), so B is slid over A within the larger of their size
// difference and 16 pixels, first on quarter-size images, then at full size
// around the best coarse offset.
//
// Reads uncompressed TIFF (either byte order, strips, 8 or 16 bits, RGB or
// RGBA, chunky) and binary PPM. Prints one line:
//   mad R G B  offset DX DY  overlap W H  mean_a R G B  mean_b R G B
// Exit 0, or 1 with a message when a file cannot be read or the pictures do
// not overlap (rotated, or of different scale).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // 8 bits per channel
};

bool slurp(const char *path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

struct Tiff {
    const std::vector<uint8_t> &d;
    bool big;
    bool has(uint64_t at, uint64_t n) const { return at <= d.size() && n <= d.size() - at; }
    uint32_t u16(uint64_t at) const {
        if (!has(at, 2)) return 0;
        return big ? d[at] << 8 | d[at + 1] : d[at + 1] << 8 | d[at];
    }
    uint32_t u32(uint64_t at) const {
        if (!has(at, 4)) return 0;
        return big ? (uint32_t)d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]
                   : (uint32_t)d[at + 3] << 24 | d[at + 2] << 16 | d[at + 1] << 8 | d[at];
    }
};

// The values of one entry (SHORT or LONG), up to max of them.
std::vector<uint32_t> values(const Tiff &t, uint64_t entry, size_t max) {
    uint32_t type = t.u16(entry + 2), count = t.u32(entry + 4);
    uint32_t unit = type == 3 ? 2 : type == 4 ? 4 : 0;
    std::vector<uint32_t> v;
    if (!unit || count == 0) return v;
    uint64_t at = (uint64_t)count * unit <= 4 ? entry + 8 : t.u32(entry + 8);
    for (uint32_t i = 0; i < count && i < max; i++)
        v.push_back(unit == 2 ? t.u16(at + 2ull * i) : t.u32(at + 4ull * i));
    return v;
}

bool read_tiff(const std::vector<uint8_t> &d, Image *img, std::string *why) {
    Tiff t{d, d[0] == 'M'};
    uint64_t ifd = t.u32(4);
    uint32_t entries = t.u16(ifd);
    if (!t.has(ifd + 2, 12ull * entries)) return *why = "damaged directory", false;
    uint32_t w = 0, h = 0, spp = 1, compression = 1, planar = 1, rows_per_strip = 0;
    std::vector<uint32_t> bits, offsets, counts;
    for (uint32_t i = 0; i < entries; i++) {
        uint64_t e = ifd + 2 + 12ull * i;
        uint32_t tag = t.u16(e);
        std::vector<uint32_t> v = values(t, e, 1u << 20);
        if (v.empty()) continue;
        switch (tag) {
        case 256: w = v[0]; break;                 // ImageWidth
        case 257: h = v[0]; break;                 // ImageLength
        case 258: bits = v; break;                 // BitsPerSample
        case 259: compression = v[0]; break;       // Compression
        case 273: offsets = v; break;              // StripOffsets
        case 277: spp = v[0]; break;               // SamplesPerPixel
        case 278: rows_per_strip = v[0]; break;    // RowsPerStrip
        case 279: counts = v; break;               // StripByteCounts
        case 284: planar = v[0]; break;            // PlanarConfiguration
        }
    }
    if (compression != 1) return *why = "compressed TIFF", false;
    if (planar != 1 || spp < 3 || bits.empty() || (bits[0] != 8 && bits[0] != 16))
        return *why = "not 8- or 16-bit chunky RGB", false;
    if (w == 0 || h == 0 || w > 100000 || h > 100000 || offsets.empty())
        return *why = "no image", false;
    if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
    const uint32_t bytes = bits[0] / 8;
    const uint64_t row = (uint64_t)w * spp * bytes;
    img->w = (int)w;
    img->h = (int)h;
    img->rgb.assign((size_t)w * h * 3, 0);
    for (uint32_t y = 0; y < h; y++) {
        size_t strip = y / rows_per_strip;
        if (strip >= offsets.size()) return *why = "missing strips", false;
        uint64_t at = offsets[strip] + (uint64_t)(y % rows_per_strip) * row;
        if (!t.has(at, row)) return *why = "strip outside the file", false;
        for (uint32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                uint64_t p = at + ((uint64_t)x * spp + c) * bytes;
                uint32_t v = bytes == 1 ? d[p] : (t.u16(p) * 255 + 32767) / 65535;
                img->rgb[((size_t)y * w + x) * 3 + c] = (uint8_t)v;
            }
    }
    return true;
}

bool read_ppm(const std::vector<uint8_t> &d, Image *img, std::string *why) {
    size_t at = 2;
    long field[3];
    for (long &f : field) {
        while (at < d.size() && (isspace(d[at]) || d[at] == '#')) {
            if (d[at] == '#')
                while (at < d.size() && d[at] != '\n') at++;
            else
                at++;
        }
        f = 0;
        while (at < d.size() && isdigit(d[at]) && f < 1000000) f = f * 10 + (d[at++] - '0');
    }
    at++;
    long w = field[0], h = field[1], max = field[2];
    size_t bytes = max > 255 ? 2 : 1;
    if (w <= 0 || h <= 0 || w > 100000 || h > 100000 || max <= 0 || max > 65535 ||
        d.size() < at || d.size() - at < (size_t)w * h * 3 * bytes)
        return *why = "damaged PPM", false;
    img->w = (int)w;
    img->h = (int)h;
    img->rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < img->rgb.size(); i++) {
        uint32_t v = bytes == 1 ? d[at + i] : d[at + 2 * i] << 8 | d[at + 2 * i + 1];
        img->rgb[i] = (uint8_t)((v * 255 + max / 2) / max);
    }
    return true;
}

bool read_image(const char *path, Image *img) {
    std::vector<uint8_t> d;
    std::string why = "unreadable";
    bool ok = slurp(path, &d) && d.size() >= 8;
    if (ok) {
        if ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))
            ok = read_tiff(d, img, &why);
        else if (d[0] == 'P' && d[1] == '6')
            ok = read_ppm(d, img, &why);
        else
            ok = false, why = "neither TIFF nor PPM";
    }
    if (!ok) fprintf(stderr, "render_diff: %s: %s\n", path, why.c_str());
    return ok;
}

Image quarter(const Image &a) {
    Image q;
    q.w = a.w / 4;
    q.h = a.h / 4;
    q.rgb.resize((size_t)q.w * q.h * 3);
    for (int y = 0; y < q.h; y++)
        for (int x = 0; x < q.w; x++)
            for (int c = 0; c < 3; c++) {
                unsigned s = 0;
                for (int j = 0; j < 4; j++)
                    for (int i = 0; i < 4; i++)
                        s += a.rgb[((size_t)(4 * y + j) * a.w + 4 * x + i) * 3 + c];
                q.rgb[((size_t)y * q.w + x) * 3 + c] = (uint8_t)((s + 8) / 16);
            }
    return q;
}

// B's pixel (x, y) lies on A's (x + dx, y + dy).
struct Overlap {
    int x0, y0, x1, y1;  // in B's coordinates
};

Overlap overlap(const Image &a, const Image &b, int dx, int dy) {
    Overlap o{std::max(0, -dx), std::max(0, -dy), std::min(b.w, a.w - dx), std::min(b.h, a.h - dy)};
    return o;
}

struct Diff {
    double mad[3] = {}, mean_a[3] = {}, mean_b[3] = {};
    long long pixels = 0;
};

Diff difference(const Image &a, const Image &b, int dx, int dy, int step) {
    Diff r;
    Overlap o = overlap(a, b, dx, dy);
    if (o.x1 <= o.x0 || o.y1 <= o.y0) return r;
    unsigned long long sum[3] = {}, sa[3] = {}, sb[3] = {};
    for (int y = o.y0; y < o.y1; y += step) {
        const uint8_t *pb = &b.rgb[((size_t)y * b.w + o.x0) * 3];
        const uint8_t *pa = &a.rgb[((size_t)(y + dy) * a.w + o.x0 + dx) * 3];
        for (int x = o.x0; x < o.x1; x += step, pa += 3 * step, pb += 3 * step) {
            for (int c = 0; c < 3; c++) {
                sum[c] += (unsigned)abs(pa[c] - pb[c]);
                sa[c] += pa[c];
                sb[c] += pb[c];
            }
            r.pixels++;
        }
    }
    for (int c = 0; c < 3; c++) {
        r.mad[c] = (double)sum[c] / r.pixels;
        r.mean_a[c] = (double)sa[c] / r.pixels;
        r.mean_b[c] = (double)sb[c] / r.pixels;
    }
    return r;
}

double total(const Diff &d) { return d.mad[0] + d.mad[1] + d.mad[2]; }

// The offset within [cx - reach, cx + reach] x [cy - reach, cy + reach] of
// the least difference, keeping at least half of the smaller picture.
void best_offset(const Image &a, const Image &b, int cx, int cy, int reach, int step, int *bx,
                 int *by) {
    double best = -1;
    long long need = (long long)std::min(a.w, b.w) * std::min(a.h, b.h) / 2;
    for (int dy = cy - reach; dy <= cy + reach; dy++)
        for (int dx = cx - reach; dx <= cx + reach; dx++) {
            Overlap o = overlap(a, b, dx, dy);
            if ((long long)(o.x1 - o.x0) * (o.y1 - o.y0) < need) continue;
            double t = total(difference(a, b, dx, dy, step));
            if (best < 0 || t < best) {
                best = t;
                *bx = dx;
                *by = dy;
            }
        }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: render_diff A B (TIFF or PPM)\n");
        return 2;
    }
    Image a, b;
    if (!read_image(argv[1], &a) || !read_image(argv[2], &b)) return 1;
    int reach = std::max(16, std::max(abs(a.w - b.w), abs(a.h - b.h)));
    if (reach > std::min(std::min(a.w, b.w), std::min(a.h, b.h)) / 2) {
        fprintf(stderr, "render_diff: %dx%d and %dx%d are not one picture at one scale\n", a.w,
                a.h, b.w, b.h);
        return 1;
    }
    int cx = (a.w - b.w) / 2, cy = (a.h - b.h) / 2, dx = cx, dy = cy;
    if (a.w >= 64 && b.w >= 64 && a.h >= 64 && b.h >= 64) {
        Image qa = quarter(a), qb = quarter(b);
        int qx = cx / 4, qy = cy / 4;
        best_offset(qa, qb, qx, qy, reach / 4 + 1, 1, &qx, &qy);
        cx = 4 * qx;
        cy = 4 * qy;
        best_offset(a, b, cx, cy, 4, 2, &dx, &dy);
    } else {
        best_offset(a, b, cx, cy, reach, 1, &dx, &dy);
    }
    Diff d = difference(a, b, dx, dy, 1);
    Overlap o = overlap(a, b, dx, dy);
    printf("mad %.2f %.2f %.2f  offset %d %d  overlap %d %d  mean_a %.1f %.1f %.1f  mean_b %.1f "
           "%.1f %.1f\n",
           d.mad[0], d.mad[1], d.mad[2], dx, dy, o.x1 - o.x0, o.y1 - o.y0, d.mean_a[0],
           d.mean_a[1], d.mean_a[2], d.mean_b[0], d.mean_b[1], d.mean_b[2]);
    return 0;
}

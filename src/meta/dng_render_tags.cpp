#include "meta/dng_render_tags.h"

#include <cstdlib>
#include <cstring>

#include "core/fd_io.h"
#include "core/meta_record.h"
#include "meta/meta_capture.h"

namespace {

enum : uint16_t {
    kNewSubFileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kSubIFDs = 330,
    kXMP = 700,
    kDNGBackwardVersion = 50707,
    kActiveArea = 50829,
};

enum : uint16_t {
    BYTE = 1 << 1, ASCII = 1 << 2, SHORT = 1 << 3, LONG = 1 << 4, RATIONAL = 1 << 5,
    UNDEFINED = 1 << 7, SRATIONAL = 1 << 10, FLOAT = 1 << 11, DOUBLE = 1 << 12,
};

enum : uint8_t {
    PLACED = 1,      // names places in the stored image
    CFA_ONLY = 2,    // describes samples as recorded, not a demosaiced image
    CORNER = 4,      // works on the whole image, before the active area is cut out
    EITHER = 8,      // in IFD0 or in the raw image's directory, wherever the source has it
};

struct Rule {
    uint16_t tag;
    uint8_t home;
    uint8_t flags;
    uint16_t types;
};

const Rule kRules[] = {
    // IFD0: the profile and the colour.
    {50721, RENDER_IFD0, 0, SRATIONAL},                 // ColorMatrix1
    {50722, RENDER_IFD0, 0, SRATIONAL},                 // ColorMatrix2
    {50723, RENDER_IFD0, 0, SRATIONAL},                 // CameraCalibration1
    {50724, RENDER_IFD0, 0, SRATIONAL},                 // CameraCalibration2
    {50725, RENDER_IFD0, 0, SRATIONAL},                 // ReductionMatrix1
    {50726, RENDER_IFD0, 0, SRATIONAL},                 // ReductionMatrix2
    {50727, RENDER_IFD0, 0, RATIONAL},                  // AnalogBalance
    {50728, RENDER_IFD0, 0, SHORT | RATIONAL},          // AsShotNeutral
    {50729, RENDER_IFD0, 0, RATIONAL},                  // AsShotWhiteXY
    {50731, RENDER_IFD0, 0, RATIONAL},                  // BaselineNoise
    {50732, RENDER_IFD0, 0, RATIONAL},                  // BaselineSharpness
    {50734, RENDER_IFD0, 0, RATIONAL},                  // LinearResponseLimit
    {50739, RENDER_IFD0, 0, RATIONAL},                  // ShadowScale
    {50778, RENDER_IFD0, 0, SHORT},                     // CalibrationIlluminant1
    {50779, RENDER_IFD0, 0, SHORT},                     // CalibrationIlluminant2
    {50931, RENDER_IFD0, 0, ASCII | BYTE},              // CameraCalibrationSignature
    {50932, RENDER_IFD0, 0, ASCII | BYTE},              // ProfileCalibrationSignature
    {50934, RENDER_IFD0, 0, ASCII | BYTE},              // AsShotProfileName
    {50935, RENDER_IFD0, 0, RATIONAL},                  // NoiseReductionApplied
    {50936, RENDER_IFD0, 0, ASCII | BYTE},              // ProfileName
    {50937, RENDER_IFD0, 0, LONG},                      // ProfileHueSatMapDims
    {50938, RENDER_IFD0, 0, FLOAT},                     // ProfileHueSatMapData1
    {50939, RENDER_IFD0, 0, FLOAT},                     // ProfileHueSatMapData2
    {50940, RENDER_IFD0, 0, FLOAT},                     // ProfileToneCurve
    {50941, RENDER_IFD0, 0, LONG},                      // ProfileEmbedPolicy
    {50942, RENDER_IFD0, 0, ASCII | BYTE},              // ProfileCopyright
    {50964, RENDER_IFD0, 0, SRATIONAL},                 // ForwardMatrix1
    {50965, RENDER_IFD0, 0, SRATIONAL},                 // ForwardMatrix2
    {50981, RENDER_IFD0, 0, LONG},                      // ProfileLookTableDims
    {50982, RENDER_IFD0, 0, FLOAT},                     // ProfileLookTableData
    {51107, RENDER_IFD0, 0, LONG},                      // ProfileHueSatMapEncoding
    {51108, RENDER_IFD0, 0, LONG},                      // ProfileLookTableEncoding
    {51109, RENDER_IFD0, 0, SRATIONAL},                 // BaselineExposureOffset
    {51110, RENDER_IFD0, 0, LONG},                      // DefaultBlackRender
    {51041, RENDER_IFD0, EITHER, DOUBLE},               // NoiseProfile

    // The raw image's directory: levels, crops, the opcode lists.
    {50713, RENDER_RAW, CFA_ONLY, SHORT},               // BlackLevelRepeatDim
    {50714, RENDER_RAW, CFA_ONLY, SHORT | LONG | RATIONAL},  // BlackLevel
    {50715, RENDER_RAW, CFA_ONLY | PLACED, SRATIONAL},  // BlackLevelDeltaH
    {50716, RENDER_RAW, CFA_ONLY | PLACED, SRATIONAL},  // BlackLevelDeltaV
    {50717, RENDER_RAW, CFA_ONLY, SHORT | LONG},        // WhiteLevel
    {50718, RENDER_RAW, 0, RATIONAL},                   // DefaultScale
    {50719, RENDER_RAW, PLACED, SHORT | LONG | RATIONAL},  // DefaultCropOrigin
    {50720, RENDER_RAW, PLACED, SHORT | LONG | RATIONAL},  // DefaultCropSize
    {50733, RENDER_RAW, CFA_ONLY, LONG},                // BayerGreenSplit
    {50737, RENDER_RAW, 0, RATIONAL},                   // ChromaBlurRadius
    {50738, RENDER_RAW, 0, RATIONAL},                   // AntiAliasStrength
    {50780, RENDER_RAW, 0, RATIONAL},                   // BestQualityScale
    {51008, RENDER_RAW, CFA_ONLY | PLACED | CORNER, UNDEFINED},  // OpcodeList1
    {51009, RENDER_RAW, CFA_ONLY | PLACED, UNDEFINED},  // OpcodeList2
    {51022, RENDER_RAW, PLACED, UNDEFINED},             // OpcodeList3
    {51125, RENDER_RAW, PLACED, RATIONAL},              // DefaultUserCrop
};

struct Order {
    bool big;
    uint32_t get16(const uint8_t *p) const {
        return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
    }
    uint32_t get32(const uint8_t *p) const {
        return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                   : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }
};

const uint32_t kMaxEntries = 1024;
const uint32_t kMaxSubIfds = 16;

// One directory's entries as read (12 bytes each) and where they lie.
struct Dir {
    uint8_t *entries = nullptr;
    uint32_t count = 0;
    uint64_t offset = 0;  // of the entry count
    ~Dir() { free(entries); }
};

struct Walk {
    int fd;
    uint64_t size;
    Order o;

    int load(uint64_t at, Dir *d) const {
        uint8_t n[2];
        if (at < 8 || at > size || size - at < 2) return 0;
        if (!read_at(fd, at, n, 2)) return -1;
        uint32_t count = o.get16(n);
        if (count > kMaxEntries || size - at - 2 < 12ull * count) return 0;
        d->entries = static_cast<uint8_t *>(malloc(count ? 12 * (size_t)count : 1));
        if (!d->entries) return -1;
        if (!read_at(fd, at + 2, d->entries, 12 * (size_t)count)) return -1;
        d->count = count;
        d->offset = at;
        return 1;
    }

    // The entry of the tag (the first of repeated ones), or null.
    const uint8_t *find(const Dir &d, uint16_t tag) const {
        for (uint32_t i = 0; i < d.count; i++)
            if (o.get16(d.entries + 12 * i) == tag) return d.entries + 12 * i;
        return nullptr;
    }

    uint64_t value_at(const Dir &d, const uint8_t *e, uint64_t length) const {
        if (length <= 4) return d.offset + 2 + (uint64_t)(e - d.entries) + 8;
        return o.get32(e + 8);
    }

    // The first values of a SHORT or LONG entry, up to n (at most
    // kMaxSubIfds) of them; how many.
    int numbers(const Dir &d, uint16_t tag, uint32_t *out, int n) const {
        const uint8_t *e = find(d, tag);
        if (!e) return 0;
        uint32_t type = o.get16(e + 2), count = o.get32(e + 4);
        uint32_t unit = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (!unit || count == 0) return 0;
        if (n > (int)kMaxSubIfds) n = (int)kMaxSubIfds;
        int k = count < (uint32_t)n ? (int)count : n;
        uint8_t buf[4 * kMaxSubIfds];
        uint64_t at = value_at(d, e, (uint64_t)count * unit);
        if (at > size || size - at < (uint64_t)k * unit || !read_at(fd, at, buf, (size_t)k * unit))
            return 0;
        for (int i = 0; i < k; i++) out[i] = unit == 2 ? o.get16(buf + 2 * i) : o.get32(buf + 4 * i);
        return k;
    }
};

bool is_raw_dir(const Walk &w, const Dir &d, const RenderGeometry *g) {
    uint32_t v[1];
    if (w.numbers(d, kNewSubFileType, v, 1) == 1 && v[0] != 0) return false;
    uint32_t width[1], height[1];
    return w.numbers(d, kImageWidth, width, 1) == 1 && w.numbers(d, kImageLength, height, 1) == 1 &&
           width[0] == g->raw_width && height[0] == g->raw_height;
}

// Copies the entry's value into the record. 0 kept or left out; -1 failure.
int keep(const Walk &w, const Dir &d, const uint8_t *e, const Rule &r, uint8_t home,
         RenderTags *out) {
    uint32_t type = w.o.get16(e + 2), count = w.o.get32(e + 4);
    uint32_t unit = meta_type_size(type);
    if (unit == 0 || count == 0 || type > 12 || !(r.types & (1u << type))) return 0;
    uint64_t length = (uint64_t)count * unit;
    if (out->count >= RENDER_MAX_TAGS || length > RENDER_MAX_BYTES - out->used) return 0;
    uint64_t at = w.value_at(d, e, length);
    if (at > w.size || w.size - at < length) return 0;
    uint32_t n = (uint32_t)length;
    uint8_t *grown = static_cast<uint8_t *>(realloc(out->bytes, out->used + n + 1));
    if (!grown) return -1;
    out->bytes = grown;
    uint8_t *value = out->bytes + out->used;
    if (!read_at(w.fd, at, value, n)) return -1;
    if (meta_to_big_endian(type, count, w.o.big ? 0x4D4D : 0x4949, value, value) != 0) return 0;
    out->tags[out->count++] = RenderTag{r.tag, (uint16_t)type, count, n, out->used, home};
    out->used += n;
    return 0;
}

}  // namespace

int render_tags_read(int fd, uint64_t file_size, const RenderGeometry *g, RenderTags *out) {
    uint8_t header[8];
    if (file_size < sizeof header) return 0;
    if (!read_at(fd, 0, header, sizeof header)) return -1;
    Walk w{fd, file_size, {header[0] == 'M'}};
    if (!((header[0] == 'M' && header[1] == 'M') || (header[0] == 'I' && header[1] == 'I')) ||
        w.o.get16(header + 2) != 42)
        return 0;

    Dir ifd0;
    int r = w.load(w.o.get32(header + 4), &ifd0);
    if (r <= 0) return r;
    const uint8_t *bv = w.find(ifd0, kDNGBackwardVersion);
    if (bv && w.o.get16(bv + 2) == 1 && w.o.get32(bv + 4) == 4) memcpy(out->backward_version, bv + 8, 4);

    // The raw image's directory: IFD0 itself, or one of its SubIFDs.
    Dir sub;
    const Dir *raw = nullptr;
    if (is_raw_dir(w, ifd0, g)) {
        raw = &ifd0;
    } else {
        uint32_t offsets[kMaxSubIfds];
        int n = w.numbers(ifd0, kSubIFDs, offsets, (int)kMaxSubIfds);
        for (int i = 0; i < n && !raw; i++) {
            Dir d;
            r = w.load(offsets[i], &d);
            if (r < 0) return -1;
            if (r == 0 || !is_raw_dir(w, d, g)) continue;
            sub.entries = d.entries;
            sub.count = d.count;
            sub.offset = d.offset;
            d.entries = nullptr;
            raw = &sub;
        }
    }

    // Places in the image keep their meaning only over the same image.
    bool same_area = false, at_corner = false;
    if (raw) {
        uint32_t a[4] = {0, 0, g->raw_height, g->raw_width};
        int k = w.numbers(*raw, kActiveArea, a, 4);
        same_area = (k == 0 || k == 4) && a[0] == g->top && a[1] == g->left &&
                    a[2] - a[0] == g->height && a[3] - a[1] == g->width && a[2] >= a[0] &&
                    a[3] >= a[1];
        at_corner = same_area && g->top == 0 && g->left == 0;
    }

    for (const Rule &rule : kRules) {
        if ((rule.flags & CFA_ONLY) && !g->cfa) continue;
        if ((rule.flags & PLACED) && !same_area) continue;
        if ((rule.flags & CORNER) && !at_corner) continue;
        const Dir *from = rule.home == RENDER_RAW ? raw : &ifd0;
        uint8_t home = rule.home;
        const uint8_t *e = from ? w.find(*from, rule.tag) : nullptr;
        if ((rule.flags & EITHER) && raw && raw != &ifd0) {
            const uint8_t *in_raw = w.find(*raw, rule.tag);
            if (in_raw) e = in_raw, from = raw, home = RENDER_RAW;
        }
        if (e && keep(w, *from, e, rule, home, out) != 0) return -1;
    }
    // XMP goes to the caller, which merges its own settings into it.
    const Rule xmp = {kXMP, RENDER_IFD0, 0, BYTE | UNDEFINED};
    const uint8_t *e = w.find(ifd0, kXMP);
    int before = out->count;
    if (e && keep(w, ifd0, e, xmp, RENDER_IFD0, out) != 0) return -1;
    if (out->count > before) {
        out->count--;
        out->xmp_at = out->tags[out->count].at;
        out->xmp_length = out->tags[out->count].length;
    }
    return 0;
}

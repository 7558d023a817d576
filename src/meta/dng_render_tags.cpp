/*
 * Walks a TIFF-structured source from its header to IFD0, finds the directory whose dimensions
 * match the raw image, and copies the tags listed in a rule table into one growing buffer.
 * render_tags_read turns each rule and the geometry into a directory to search and a window to
 * move onto; keep then checks, copies and converts the value. Crops and black-level deltas are
 * moved only after the table has been worked through, because the crop tags depend on each other.
 * XMP comes last, so that its entry can be taken off the end of the list again.
 */
#include "meta/dng_render_tags.h"

#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/meta_record.h"
#include "meta/meta_capture.h"
#include "meta/opcode_rewrite.h"
#include "tiff/tiff_tags.h"

namespace {

// Bit n stands for TIFF type number n, so a rule can accept several types at once: SHORT |
// RATIONAL is bits 3 and 5, and keep tests the bit of the type it finds.
enum : uint16_t {
    BYTE = 1 << 1, ASCII = 1 << 2, SHORT = 1 << 3, LONG = 1 << 4, RATIONAL = 1 << 5,
    UNDEFINED = 1 << 7, SRATIONAL = 1 << 10, FLOAT = 1 << 11, DOUBLE = 1 << 12,
};

enum : uint8_t {
    PLACED = 1,      // names places in the stored image
    CFA_ONLY = 2,    // describes samples as recorded, not a demosaiced image
    CORNER = 4,      // works on the whole image, before the active area is cut out
    EITHER = 8,      // in IFD0 or in the raw image's directory, wherever the source has it
    OPCODES = 16,    // an opcode list
};

// home names both the directory to search and the one the kept tag is recorded for, except that
// EITHER can switch both to the raw directory. A value whose type is not in types is left out.
struct Rule {
    uint16_t tag;
    uint8_t home;
    uint8_t flags;
    uint16_t types;
};

// Rows are worked through in order, so earlier ones get their room first when the record nears its
// limit of tags or bytes.
const Rule kRules[] = {
    // IFD0: the profile and the colour.
    {TAG_ColorMatrix1, RENDER_IFD0, 0, SRATIONAL},
    {TAG_ColorMatrix2, RENDER_IFD0, 0, SRATIONAL},
    {TAG_CameraCalibration1, RENDER_IFD0, 0, SRATIONAL},
    {TAG_CameraCalibration2, RENDER_IFD0, 0, SRATIONAL},
    {TAG_ReductionMatrix1, RENDER_IFD0, 0, SRATIONAL},
    {TAG_ReductionMatrix2, RENDER_IFD0, 0, SRATIONAL},
    {TAG_AnalogBalance, RENDER_IFD0, 0, RATIONAL},
    {TAG_AsShotNeutral, RENDER_IFD0, 0, SHORT | RATIONAL},
    {TAG_AsShotWhiteXY, RENDER_IFD0, 0, RATIONAL},
    {TAG_BaselineNoise, RENDER_IFD0, 0, RATIONAL},
    {TAG_BaselineSharpness, RENDER_IFD0, 0, RATIONAL},
    {TAG_LinearResponseLimit, RENDER_IFD0, 0, RATIONAL},
    {TAG_ShadowScale, RENDER_IFD0, 0, RATIONAL},
    {TAG_CalibrationIlluminant1, RENDER_IFD0, 0, SHORT},
    {TAG_CalibrationIlluminant2, RENDER_IFD0, 0, SHORT},
    {TAG_CameraCalibrationSignature, RENDER_IFD0, 0, ASCII | BYTE},
    {TAG_ProfileCalibrationSignature, RENDER_IFD0, 0, ASCII | BYTE},
    {TAG_AsShotProfileName, RENDER_IFD0, 0, ASCII | BYTE},
    {TAG_NoiseReductionApplied, RENDER_IFD0, 0, RATIONAL},
    {TAG_ProfileName, RENDER_IFD0, 0, ASCII | BYTE},
    {TAG_ProfileHueSatMapDims, RENDER_IFD0, 0, LONG},
    {TAG_ProfileHueSatMapData1, RENDER_IFD0, 0, FLOAT},
    {TAG_ProfileHueSatMapData2, RENDER_IFD0, 0, FLOAT},
    {TAG_ProfileToneCurve, RENDER_IFD0, 0, FLOAT},
    {TAG_ProfileEmbedPolicy, RENDER_IFD0, 0, LONG},
    {TAG_ProfileCopyright, RENDER_IFD0, 0, ASCII | BYTE},
    {TAG_ForwardMatrix1, RENDER_IFD0, 0, SRATIONAL},
    {TAG_ForwardMatrix2, RENDER_IFD0, 0, SRATIONAL},
    {TAG_ProfileLookTableDims, RENDER_IFD0, 0, LONG},
    {TAG_ProfileLookTableData, RENDER_IFD0, 0, FLOAT},
    {TAG_ProfileHueSatMapEncoding, RENDER_IFD0, 0, LONG},
    {TAG_ProfileLookTableEncoding, RENDER_IFD0, 0, LONG},
    {TAG_BaselineExposureOffset, RENDER_IFD0, 0, SRATIONAL},
    {TAG_DefaultBlackRender, RENDER_IFD0, 0, LONG},
    {TAG_NoiseProfile, RENDER_IFD0, EITHER, DOUBLE},

    // The raw image's directory: levels, crops, the opcode lists.
    {TAG_BlackLevelRepeatDim, RENDER_RAW, CFA_ONLY, SHORT},
    {TAG_BlackLevel, RENDER_RAW, CFA_ONLY, SHORT | LONG | RATIONAL},
    {TAG_BlackLevelDeltaH, RENDER_RAW, CFA_ONLY | PLACED, SRATIONAL},
    {TAG_BlackLevelDeltaV, RENDER_RAW, CFA_ONLY | PLACED, SRATIONAL},
    {TAG_WhiteLevel, RENDER_RAW, CFA_ONLY, SHORT | LONG},
    {TAG_DefaultScale, RENDER_RAW, 0, RATIONAL},
    {TAG_DefaultCropOrigin, RENDER_RAW, PLACED, SHORT | LONG | RATIONAL},
    {TAG_DefaultCropSize, RENDER_RAW, PLACED, SHORT | LONG | RATIONAL},
    {TAG_BayerGreenSplit, RENDER_RAW, CFA_ONLY, LONG},
    {TAG_ChromaBlurRadius, RENDER_RAW, 0, RATIONAL},
    {TAG_AntiAliasStrength, RENDER_RAW, 0, RATIONAL},
    {TAG_BestQualityScale, RENDER_RAW, 0, RATIONAL},
    {TAG_OpcodeList1, RENDER_RAW, CFA_ONLY | PLACED | CORNER | OPCODES, UNDEFINED},
    {TAG_OpcodeList2, RENDER_RAW, CFA_ONLY | PLACED | OPCODES, UNDEFINED},
    {TAG_OpcodeList3, RENDER_RAW, PLACED | OPCODES, UNDEFINED},
    {TAG_DefaultUserCrop, RENDER_RAW, PLACED, RATIONAL},
};

struct Order {
    bool big;
    unsigned mark() const { return big ? ORDER_MM : ORDER_II; }
    uint32_t get16(const uint8_t *p) const { return order_get16(p, mark()); }
    uint32_t get32(const uint8_t *p) const { return order_get32(p, mark()); }
};

const uint32_t kMaxEntries = 1024;
const uint32_t kMaxSubIfds = 16;

// One directory's entries as read (12 bytes each) and where they lie.
struct Dir {
    uint8_t *entries = nullptr;
    uint32_t count = 0;
    uint64_t offset = 0;  // of the entry count
    // A Dir owns its block. To hand it on, take the pointer and null the old one, as
    // render_tags_read does for the SubIFD it picks; a plain copy would free the block twice.
    ~Dir() { free(entries); }
};

bool read_at(const SourceReader *in, uint64_t offset, void *data, size_t n) {
    return in->read(in->context, offset, data, n);
}

struct Walk {
    const SourceReader *fd;
    uint64_t size;
    Order o;

    // Returns 1 when the directory was loaded, 0 when its place or count is not possible in this
    // file, and -1 when a read or the allocation failed. count is set last, so a Dir that failed
    // to load has no entries to search.
    int load(uint64_t at, Dir *d) const {
        uint8_t n[2];
        // The first 8 bytes are the TIFF header, so an offset of 0 is turned away here too.
        if (at < 8 || at > size || size - at < 2) return 0;
        if (!read_at(fd, at, n, 2)) return -1;
        uint32_t count = o.get16(n);
        if (count > kMaxEntries || size - at - 2 < 12ull * count) return 0;
        // An empty directory still asks for one byte, so that a null result can only mean failure.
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

    // A value of up to 4 bytes sits in the last 4 bytes of its own entry, a longer one at the
    // offset stored there. The entry at index 3 of a directory at 100 has its inline value at 100
    // + 2 + 36 + 8 = 146. e must point into d.entries, as the position is worked out from it.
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
        // Keeps k values of 4 bytes each within buf, whatever the caller asks for.
        if (n > (int)kMaxSubIfds) n = (int)kMaxSubIfds;
        int k = count < (uint32_t)n ? (int)count : n;
        uint8_t buf[4 * kMaxSubIfds];
        // The full count decides where the values lie, even when fewer are wanted: two LONGs take
        // 8 bytes and are stored elsewhere, though one alone would be inline.
        uint64_t at = value_at(d, e, (uint64_t)count * unit);
        if (at > size || size - at < (uint64_t)k * unit || !read_at(fd, at, buf, (size_t)k * unit))
            return 0;
        for (int i = 0; i < k; i++) out[i] = unit == 2 ? o.get16(buf + 2 * i) : o.get32(buf + 4 * i);
        return k;
    }
};

// A missing NewSubFileType passes like 0, while any other value, as previews carry, rules the
// directory out. Both dimensions must then equal those of the geometry.
bool is_raw_dir(const Walk &w, const Dir &d, const RenderGeometry *g) {
    uint32_t v[1];
    if (w.numbers(d, TAG_NewSubFileType, v, 1) == 1 && v[0] != 0) return false;
    uint32_t width[1], height[1];
    return w.numbers(d, TAG_ImageWidth, width, 1) == 1 && w.numbers(d, TAG_ImageLength, height, 1) == 1 &&
           width[0] == g->raw_width && height[0] == g->raw_height;
}

// Copies the entry's value into the record, an opcode list moved onto the
// window when there is one. 0 kept or left out; -1 failure.
int keep(const Walk &w, const Dir &d, const uint8_t *e, const Rule &r, uint8_t home,
         const OpcodeWindow *window, RenderTags *out) {
    uint32_t type = w.o.get16(e + 2), count = w.o.get32(e + 4);
    uint32_t unit = meta_type_size(type);
    // The type is held to 12 before it is used as a shift count.
    if (unit == 0 || count == 0 || type > 12 || !(r.types & (1u << type))) return 0;
    uint64_t length = (uint64_t)count * unit;
    // used never passes RENDER_MAX_BYTES through this function, so the subtraction does not wrap.
    // An oversized value is dropped and later, smaller ones can still fit.
    if (out->count >= RENDER_MAX_TAGS || length > RENDER_MAX_BYTES - out->used) return 0;
    uint64_t at = w.value_at(d, e, length);
    if (at > w.size || w.size - at < length) return 0;
    uint32_t n = (uint32_t)length;
    uint8_t *grown = static_cast<uint8_t *>(realloc(out->bytes, out->used + n + 1));
    if (!grown) return -1;
    // Stored at once, since realloc may have freed the old block. Bytes past used do not count
    // until the end of the function, so the early returns below have nothing to undo.
    out->bytes = grown;
    uint8_t *value = out->bytes + out->used;
    if (!read_at(w.fd, at, value, n)) return -1;
    // Converting in place works because each element is copied aside before it is written back
    // reversed.
    if (meta_to_big_endian(type, count, w.o.mark(), value, value) != 0) return 0;
    if (window) {
        uint8_t *moved = static_cast<uint8_t *>(malloc(n));
        if (!moved) return -1;
        // The rewritten list has to fit the n bytes of the old one; a length of 0 means that it
        // was given up.
        n = opcode_list_rewrite(value, n, window, moved);
        memcpy(value, moved, n);
        free(moved);
        if (n == 0) return 0;
        // Opcode lists are accepted as UNDEFINED only, one byte per value, so the count equals the
        // length.
        count = n;
    }
    // The value is recorded by its offset, because a later realloc can move the buffer.
    out->tags[out->count++] = RenderTag{r.tag, (uint16_t)type, count, n, out->used, home};
    out->used += n;
    return 0;
}

RenderTag *kept_tag(RenderTags *out, uint16_t tag) {
    return const_cast<RenderTag *>(render_tags_find(out, tag));
}

// Takes the entry out of the list but leaves its bytes in the buffer. Later entries slide down by
// one, so RenderTag pointers obtained before the call must not be used after it.
void leave_out(RenderTags *out, uint16_t tag) {
    for (int i = 0; i < out->count; i++)
        if (out->tags[i].tag == tag) {
            memmove(out->tags + i, out->tags + i + 1, (out->count - i - 1) * sizeof out->tags[0]);
            out->count--;
            return;
        }
}

// Value i of a SHORT, LONG or RATIONAL pair as the numerator and
// denominator it has (big-endian by now).
bool crop_value(const RenderTags *out, const RenderTag *t, int i, uint64_t *num, uint64_t *den) {
    const uint8_t *v = out->bytes + t->at;
    // Types other than SHORT and LONG are read as RATIONAL below, which holds because the rules
    // for the crop tags admit just these three.
    if (t->count != 2) return false;
    if (t->type == 3) *num = be_get16(v + 2 * i), *den = 1;
    else if (t->type == 4) *num = be_get32(v + 4 * i), *den = 1;
    else *num = be_get32(v + 8 * i), *den = be_get32(v + 8 * i + 4);
    return *den != 0;
}

// The active area's crops and black-level deltas over the stored window of
// it: the crop shifted when it lies wholly inside (the user crop, relative
// to it, then holds), the deltas cut to the stored rows and columns.
void move_places(const OpcodeWindow *a, RenderTags *out) {
    RenderTag *origin = kept_tag(out, TAG_DefaultCropOrigin), *size = kept_tag(out, TAG_DefaultCropSize);
    bool crop = origin && size;
    uint64_t shift[2] = {a->left, a->top}, room[2] = {a->width, a->height};  // horizontal first
    // The origin is rewritten one axis at a time. If the vertical axis fails after the horizontal
    // one was moved, both tags are removed below, so no half-moved crop remains.
    for (int i = 0; crop && i < 2; i++) {
        uint64_t on, od, sn, sd;
        using Wide = unsigned __int128;  // no product of 32-bit values overflows
        // Tests origin >= shift and origin - shift + size <= room, multiplied through by the
        // denominators to stay exact. With a shift of 8, a room of 100, origin 12 and size 90, 4 +
        // 90 fits and the new origin is 4.
        crop = crop_value(out, origin, i, &on, &od) && crop_value(out, size, i, &sn, &sd) &&
               on >= shift[i] * od &&
               (Wide)(on - shift[i] * od) * sd + (Wide)sn * od <= (Wide)room[i] * od * sd;
        if (!crop) break;
        uint8_t *v = out->bytes + origin->at;
        // Only the numerator changes: 25/2 shifted by 8 becomes 9/2. The result is no larger than
        // the old numerator, so it fits the same type.
        uint64_t moved = on - shift[i] * od;
        if (origin->type == 3) be_put16(v + 2 * i, (uint32_t)moved);
        else if (origin->type == 4) be_put32(v + 4 * i, (uint32_t)moved);
        else be_put32(v + 8 * i, (uint32_t)moved);
    }
    // Also reached when the origin or the size is absent, since one without the other does not
    // describe a crop.
    if (!crop) {
        leave_out(out, TAG_DefaultCropOrigin);
        leave_out(out, TAG_DefaultCropSize);
        leave_out(out, TAG_DefaultUserCrop);
    }
    const struct {
        uint16_t tag;
        uint32_t whole, from, keep;
    } deltas[] = {{TAG_BlackLevelDeltaH, a->image_width, a->left, a->width},
                  {TAG_BlackLevelDeltaV, a->image_height, a->top, a->height}};
    for (const auto &d : deltas) {
        // Looked up afresh for each tag, since leave_out may have shifted the list.
        RenderTag *t = kept_tag(out, d.tag);
        if (!t) continue;
        // There must be one delta for each column or row of the active area, or the cut would pick
        // the wrong ones.
        if (t->count != d.whole) {
            leave_out(out, d.tag);
            continue;
        }
        // Each delta is an SRATIONAL of 8 bytes. With from 8 and keep 100, bytes 64 to 863 move to
        // the front. The window was checked to lie inside the active area, so the range stays
        // within the value.
        memmove(out->bytes + t->at, out->bytes + t->at + 8ull * d.from, 8ull * d.keep);
        t->count = d.keep;
        t->length = 8 * d.keep;
    }
}

}  // namespace

// Appends to out without clearing it, so the record must come in with a consistent count, used and
// bytes; bytes goes to realloc and has to be null or a heap block.
int render_tags_read(const SourceReader *fd, uint64_t file_size, const RenderGeometry *g,
                     RenderTags *out) {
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
    const uint8_t *bv = w.find(ifd0, TAG_DNGBackwardVersion);
    // Four BYTEs fit inside the entry, so they are copied from it directly and need no byte swap.
    if (bv && w.o.get16(bv + 2) == 1 && w.o.get32(bv + 4) == 4) memcpy(out->backward_version, bv + 8, 4);

    // The raw image's directory: IFD0 itself, or one of its SubIFDs.
    Dir sub;
    // Stays null when no directory matches; the rules for the raw directory then find nothing, and
    // those for IFD0 still apply.
    const Dir *raw = nullptr;
    if (is_raw_dir(w, ifd0, g)) {
        raw = &ifd0;
    } else {
        uint32_t offsets[kMaxSubIfds];
        int n = w.numbers(ifd0, TAG_SubIFDs, offsets, (int)kMaxSubIfds);
        for (int i = 0; i < n && !raw; i++) {
            Dir d;
            r = w.load(offsets[i], &d);
            if (r < 0) return -1;
            if (r == 0 || !is_raw_dir(w, d, g)) continue;
            // sub outlives the loop, so raw can point at it. Nulling d.entries afterwards keeps
            // the destructor of d from freeing the block it now holds.
            sub.entries = d.entries;
            sub.count = d.count;
            sub.offset = d.offset;
            d.entries = nullptr;
            raw = &sub;
        }
    }

    // Places in the image keep their meaning only over the same image, or
    // moved onto the stored window of the image they name places in: the
    // whole image (OpcodeList1), else the active area.
    bool same_area = false, inside = false;
    bool whole = g->top == 0 && g->left == 0 && g->height == g->raw_height && g->width == g->raw_width;
    OpcodeWindow stored = {g->raw_height, g->raw_width, g->top, g->left, g->height, g->width};
    OpcodeWindow active = {};
    if (raw) {
        // The order is top, left, bottom, right. Without the tag, these defaults make the whole
        // raw image the active area; a list of one to three values fails the test below.
        uint32_t a[4] = {0, 0, g->raw_height, g->raw_width};
        int k = w.numbers(*raw, TAG_ActiveArea, a, 4);
        inside = (k == 0 || k == 4) && a[0] <= g->top && a[1] <= g->left && a[2] <= g->raw_height &&
                 a[3] <= g->raw_width && (uint64_t)g->top + g->height <= a[2] &&
                 (uint64_t)g->left + g->width <= a[3];
        same_area = inside && a[0] == g->top && a[1] == g->left && a[2] - a[0] == g->height &&
                    a[3] - a[1] == g->width;
        // The checks in inside keep these differences from wrapping. For an area of 20, 10, 3020,
        // 4010 and a stored image at top 24, left 18, the window starts at 4, 8 within 3000 by
        // 4000.
        if (inside) active = {a[2] - a[0], a[3] - a[1], g->top - a[0], g->left - a[1], g->height, g->width};
    }

    for (const Rule &rule : kRules) {
        if ((rule.flags & CFA_ONLY) && !g->cfa) continue;
        if ((rule.flags & PLACED) && !inside) continue;
        const OpcodeWindow *window = nullptr;
        // When the whole raw image is stored and inside holds, the active area has to be the whole
        // image as well, so same_area is true and the second test leaves OpcodeList1 unmoved.
        if ((rule.flags & CORNER) && !whole) window = &stored;
        else if ((rule.flags & OPCODES) && !same_area) window = &active;
        const Dir *from = rule.home == RENDER_RAW ? raw : &ifd0;
        uint8_t home = rule.home;
        const uint8_t *e = from ? w.find(*from, rule.tag) : nullptr;
        if ((rule.flags & EITHER) && raw && raw != &ifd0) {
            const uint8_t *in_raw = w.find(*raw, rule.tag);
            // The copy in the raw directory takes precedence over the one in IFD0.
            if (in_raw) e = in_raw, from = raw, home = RENDER_RAW;
        }
        if (e && keep(w, *from, e, rule, home, window, out) != 0) return -1;
    }
    if (inside && !same_area) move_places(&active, out);
    // XMP goes to the caller, which merges its own settings into it.
    const Rule xmp = {TAG_XMP, RENDER_IFD0, 0, BYTE | UNDEFINED};
    const uint8_t *e = w.find(ifd0, TAG_XMP);
    int before = out->count;
    if (e && keep(w, ifd0, e, xmp, RENDER_IFD0, nullptr, out) != 0) return -1;
    // keep returns 0 for a value it leaves out too, so only the grown count shows that the packet
    // was stored.
    if (out->count > before) {
        // The entry leaves the tag list, but its bytes stay in the buffer, where xmp_at and
        // xmp_length point to them.
        out->count--;
        out->xmp_at = out->tags[out->count].at;
        out->xmp_length = out->tags[out->count].length;
    }
    return 0;
}

/*
 * Moves a DNG opcode list from the coordinates of the full image to those of a window cut out of
 * it. opcode_list_rewrite walks the opcodes and hands each to rewrite, which checks the
 * parameters, writes the moved ones straight into the output and reports an Outcome; that decides
 * whether the opcode stays, is dropped or makes the whole list fail. Areas and rectangles go
 * through clip_axis, and values normalised over the image are rescaled to the window. An opcode
 * does not grow, so an output as long as the input suffices; it must not overlap the input.
 */
#include "meta/opcode_rewrite.h"

#include <cmath>
#include <cstring>

#include "core/byte_order.h"

namespace {

enum : uint32_t {
    OP_WarpRectilinear = 1, OP_WarpFisheye = 2, OP_FixVignetteRadial = 3,
    OP_FixBadPixelsConstant = 4, OP_FixBadPixelsList = 5, OP_TrimBounds = 6,
    OP_MapTable = 7, OP_MapPolynomial = 8, OP_GainMap = 9,
    OP_DeltaPerRow = 10, OP_DeltaPerColumn = 11, OP_ScalePerRow = 12, OP_ScalePerColumn = 13,
};

// The flag bit of an opcode that a reader may skip; one that cannot be rewritten is then dropped
// without failing the list.
const uint32_t kOptional = 1;
const uint32_t kHeader = 16;  // ID, DNG version, flags, parameter length
const uint32_t kAreaBytes = 32;

double be_get_double(const uint8_t *p) {
    uint64_t v = (uint64_t)be_get32(p) << 32 | be_get32(p + 4);
    double d;
    memcpy(&d, &v, 8);
    return d;
}

void be_put_double(uint8_t *p, double d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    be_put32(p, (uint32_t)(v >> 32));
    be_put32(p + 4, (uint32_t)v);
}

// One axis of a rectangle moved into the window: [*from, *to) of the image
// becomes window coordinates, starting at the first step of the pitch that
// lies inside; *skipped steps are cut off at the start. False: nothing left.
bool clip_axis(uint32_t *from, uint32_t *to, uint32_t pitch, uint32_t origin, uint32_t size,
               uint32_t *skipped) {
    // 64 bits, so that neither origin + size nor the step past the origin can wrap.
    uint64_t a = *from, b = *to;
    *skipped = 0;
    if (a < origin) {
        // Rounds up to whole steps so the pitch keeps its phase: from 3, pitch 4, origin 10 gives
        // 2 steps, so 11, which is 1 in the window. The pitch must not be 0.
        uint64_t steps = (origin - a + pitch - 1) / pitch;
        a += steps * pitch;
        *skipped = (uint32_t)steps;
    }
    uint64_t end = (uint64_t)origin + size;
    if (b > end) b = end;
    // Also catches a range that ends before the window, since a is at least origin by now.
    if (a >= b) return false;
    *from = (uint32_t)(a - origin);
    *to = (uint32_t)(b - origin);
    return true;
}

// The number of positions from, from + pitch and so on below to: 1 to 10 with pitch 4 gives 3 (1,
// 5, 9).
uint32_t steps_over(uint32_t from, uint32_t to, uint32_t pitch) {
    return (uint32_t)(((uint64_t)to - from + pitch - 1) / pitch);
}

// The area of an area-bearing opcode (top, left, bottom, right, plane,
// planes, row pitch, column pitch).
struct Area {
    uint32_t top, left, bottom, right, plane, planes, row_pitch, col_pitch;
    // Set by move_area, not by read_area: the steps cut off at the top and left.
    uint32_t skipped_rows, skipped_cols;
};

bool read_area(const uint8_t *p, Area *a) {
    a->top = be_get32(p), a->left = be_get32(p + 4);
    a->bottom = be_get32(p + 8), a->right = be_get32(p + 12);
    a->plane = be_get32(p + 16), a->planes = be_get32(p + 20);
    a->row_pitch = be_get32(p + 24), a->col_pitch = be_get32(p + 28);
    // The pitches are divisors later on, and an empty area would make steps_over wrap.
    return a->top < a->bottom && a->left < a->right && a->row_pitch && a->col_pitch && a->planes;
}

// False: the area misses the window.
bool move_area(Area *a, const OpcodeWindow *w) {
    return clip_axis(&a->top, &a->bottom, a->row_pitch, w->top, w->height, &a->skipped_rows) &&
           clip_axis(&a->left, &a->right, a->col_pitch, w->left, w->width, &a->skipped_cols);
}

void write_area(uint8_t *p, const Area &a) {
    const uint32_t v[8] = {a.top, a.left, a.bottom, a.right, a.plane, a.planes, a.row_pitch, a.col_pitch};
    for (int i = 0; i < 8; i++) be_put32(p + 4 * i, v[i]);
}

// The Bayer phase of the window's first sample.
uint32_t move_phase(uint32_t phase, const OpcodeWindow *w) {
    // Bit 1 is the row parity and bit 0 the column parity; an odd offset flips its bit. Phase 0
    // with top 3 and left 2 becomes 2.
    return (((phase >> 1) ^ (w->top & 1)) << 1) | ((phase & 1) ^ (w->left & 1));
}

// A position normalised over the image, normalised over the window.
double move_relative(double at, uint32_t image, uint32_t origin, uint32_t size) {
    // 0.75 of 6000 rows is row 4500; in a window of 4000 rows from row 1000 that is 3500 / 4000 =
    // 0.875. The result may lie outside 0 to 1.
    return (at * image - origin) / size;
}

// The squared distance from a point to the rectangle's farthest corner.
double farthest_corner(double cy, double cx, double height, double width) {
    double dy = std::fmax(cy, height - cy), dx = std::fmax(cx, width - cx);
    return dy * dy + dx * dx;
}

// KEPT: q holds the new parameters. LEFT_OUT: well formed but outside the window, dropped whatever
// its flags. UNKNOWN: not understood or malformed, which fails the list unless the opcode is
// optional.
enum Outcome { KEPT, LEFT_OUT, UNKNOWN };

// Rewrites one opcode's parameters p (n bytes) into q; *m their new length.
Outcome rewrite(uint32_t id, const uint8_t *p, uint32_t n, const OpcodeWindow *w, uint8_t *q,
                uint32_t *m) {
    *m = n;
    // Starts from a full copy, so the cases below write just what changes.
    memcpy(q, p, n);
    switch (id) {
    case OP_FixBadPixelsConstant:
        if (n != 8 || be_get32(p + 4) > 3) return UNKNOWN;
        be_put32(q + 4, move_phase(be_get32(p + 4), w));
        return KEPT;
    case OP_FixBadPixelsList: {
        if (n < 12 || be_get32(p) > 3) return UNKNOWN;
        uint64_t points = be_get32(p + 4), rects = be_get32(p + 8);
        // The products are 64-bit, so huge counts cannot wrap into a match: 2 points and 1
        // rectangle need 12 + 16 + 16 = 44 bytes.
        if (12 + 8 * points + 16 * rects != n) return UNKNOWN;
        be_put32(q, move_phase(be_get32(p), w));
        uint32_t kept_points = 0, kept_rects = 0, at = 12;
        for (uint64_t i = 0; i < points; i++) {
            uint32_t row = be_get32(p + 12 + 8 * i), col = be_get32(p + 16 + 8 * i);
            // The comparison with the origin comes first, because the unsigned difference would
            // wrap below it.
            if (row < w->top || row - w->top >= w->height || col < w->left || col - w->left >= w->width)
                continue;
            be_put32(q + at, row - w->top), be_put32(q + at + 4, col - w->left);
            at += 8, kept_points++;
        }
        for (uint64_t i = 0; i < rects; i++) {
            const uint8_t *r = p + 12 + 8 * points + 16 * i;
            uint32_t t = be_get32(r), l = be_get32(r + 4), b = be_get32(r + 8), rt = be_get32(r + 12), s;
            // Pitch 1 trims a rectangle to the window exactly; the skipped steps are of no use
            // here.
            if (!clip_axis(&t, &b, 1, w->top, w->height, &s) || !clip_axis(&l, &rt, 1, w->left, w->width, &s))
                continue;
            be_put32(q + at, t), be_put32(q + at + 4, l), be_put32(q + at + 8, b), be_put32(q + at + 12, rt);
            at += 16, kept_rects++;
        }
        // The counts are known only now. A list with nothing left stays as an opcode with two zero
        // counts.
        be_put32(q + 4, kept_points), be_put32(q + 8, kept_rects);
        *m = at;
        return KEPT;
    }
    case OP_TrimBounds: {
        if (n != 16) return UNKNOWN;
        uint32_t t = be_get32(p), l = be_get32(p + 4), b = be_get32(p + 8), r = be_get32(p + 12), s;
        // A trim outside the window would leave no image at all.
        if (!clip_axis(&t, &b, 1, w->top, w->height, &s) || !clip_axis(&l, &r, 1, w->left, w->width, &s))
            return UNKNOWN;
        be_put32(q, t), be_put32(q + 4, l), be_put32(q + 8, b), be_put32(q + 12, r);
        return KEPT;
    }
    case OP_FixVignetteRadial: {
        if (n != 56) return UNKNOWN;
        double cx = be_get_double(p + 40), cy = be_get_double(p + 48);
        // The centre in pixels of the window; it may lie outside it.
        double px = cx * w->image_width - w->left, py = cy * w->image_height - w->top;
        double before = farthest_corner(cy * w->image_height, cx * w->image_width, w->image_height,
                                        w->image_width);
        double after = farthest_corner(py, px, w->height, w->width);
        // A NaN centre fails here as well, since its distances are NaN.
        if (!(before > 0) || !(after > 0) || !std::isfinite(before / after)) return UNKNOWN;
        // The gain is a polynomial in r squared, r normalised by the farthest corner.
        double ratio = after / before, scale = ratio;
        // Coefficient k belongs to r to the power 2(k + 1), so it is scaled by ratio to the power
        // k + 1. With a ratio of 0.25 the first is multiplied by 0.25 and the second by 0.0625,
        // and each pixel keeps its gain.
        for (int k = 0; k < 5; k++, scale *= ratio) be_put_double(q + 8 * k, be_get_double(p + 8 * k) * scale);
        be_put_double(q + 40, px / w->width);
        be_put_double(q + 48, py / w->height);
        return KEPT;
    }
    // These share the area at the start of their parameters and go on below the switch.
    case OP_MapTable:
    case OP_MapPolynomial:
    case OP_GainMap:
    case OP_DeltaPerRow:
    case OP_DeltaPerColumn:
    case OP_ScalePerRow:
    case OP_ScalePerColumn:
        break;
    // Both warps end here too.
    default:
        return UNKNOWN;
    }

    Area a;
    if (n < kAreaBytes + 4 || !read_area(p, &a)) return UNKNOWN;
    // Counted before the area is moved, because the stored values match the original area.
    uint32_t rows = steps_over(a.top, a.bottom, a.row_pitch);
    uint32_t cols = steps_over(a.left, a.right, a.col_pitch);
    uint32_t count = be_get32(p + kAreaBytes);
    const uint8_t *rest = p + kAreaBytes;
    uint32_t tail = n - kAreaBytes;
    switch (id) {
    case OP_MapTable:
        if (count == 0 || count > 65536 || tail != 4 + 2ull * count) return UNKNOWN;
        break;
    case OP_MapPolynomial:
        // The count is the degree, one less than the number of coefficients: degree 2 needs 4 + 24
        // bytes.
        if (count > 8 || tail != 4 + 8ull * (count + 1)) return UNKNOWN;
        break;
    case OP_GainMap: {
        if (tail < 44) return UNKNOWN;
        uint64_t map_rows = be_get32(rest), map_cols = be_get32(rest + 4), planes = be_get32(rest + 40);
        if (map_rows > tail || map_cols > tail || planes > tail) return UNKNOWN;  // no product wraps
        uint64_t points = map_rows * map_cols * planes;
        if (points == 0 || tail != 44 + 4 * points) return UNKNOWN;
        double spacing_v = be_get_double(rest + 8), spacing_h = be_get_double(rest + 16);
        double origin_v = be_get_double(rest + 24), origin_h = be_get_double(rest + 32);
        uint8_t *out = q + kAreaBytes;
        // The map's points stay where they are in the picture: a spacing of 0.1 over 6000 rows is
        // 600 rows, or 0.15 of a window of 4000.
        be_put_double(out + 8, spacing_v * w->image_height / w->height);
        be_put_double(out + 16, spacing_h * w->image_width / w->width);
        be_put_double(out + 24, move_relative(origin_v, w->image_height, w->top, w->height));
        be_put_double(out + 32, move_relative(origin_h, w->image_width, w->left, w->width));
        break;
    }
    default: {  // one value per row or column of the area
        bool per_row = id == OP_DeltaPerRow || id == OP_ScalePerRow;
        if (count != (per_row ? rows : cols) || tail != 4 + 4ull * count) return UNKNOWN;
        break;
    }
    }
    // Comes after the checks, so a malformed opcode is UNKNOWN even where its area misses the
    // window.
    if (!move_area(&a, w)) return LEFT_OUT;
    write_area(q, a);
    if (id == OP_DeltaPerRow || id == OP_ScalePerRow || id == OP_DeltaPerColumn || id == OP_ScalePerColumn) {
        bool per_row = id == OP_DeltaPerRow || id == OP_ScalePerRow;
        uint32_t skipped = per_row ? a.skipped_rows : a.skipped_cols;
        uint32_t left = per_row ? steps_over(a.top, a.bottom, a.row_pitch) : steps_over(a.left, a.right, a.col_pitch);
        be_put32(q + kAreaBytes, left);
        // Drops the values of the rows or columns cut off. For rows 0 to 100 and a window of 50
        // rows from row 20, values 20 to 69 remain and the length becomes 32 + 4 + 200 = 236.
        memmove(q + kAreaBytes + 4, p + kAreaBytes + 4 + 4ull * skipped, 4ull * left);
        *m = kAreaBytes + 4 + 4 * left;
    }
    return KEPT;
}

}  // namespace

uint32_t opcode_list_rewrite(const uint8_t *list, uint32_t length, const OpcodeWindow *w, uint8_t *out) {
    // The window must be non-empty, as its sides are divisors, and lie inside the image; the
    // bounds are tested by subtraction so that no sum can wrap.
    if (length < 4 || w->height == 0 || w->width == 0 || w->top > w->image_height ||
        w->image_height - w->top < w->height || w->left > w->image_width ||
        w->image_width - w->left < w->width)
        return 0;
    uint32_t count = be_get32(list), kept = 0, at = 4, to = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (length - at < kHeader) return 0;
        const uint8_t *op = list + at;
        uint32_t id = be_get32(op), flags = be_get32(op + 8), n = be_get32(op + 12);
        // at does not pass length, so these differences cannot wrap.
        if (n > length - at - kHeader) return 0;
        uint32_t m = 0;
        // Writes behind the room for the header before the outcome is known; if the opcode is
        // dropped, to stays put and the next one overwrites it.
        Outcome o = rewrite(id, op + kHeader, n, w, out + to + kHeader, &m);
        at += kHeader + n;
        if (o == UNKNOWN && !(flags & kOptional)) return 0;
        if (o != KEPT) continue;
        memcpy(out + to, op, 12);
        be_put32(out + to + 12, m);
        to += kHeader + m;
        kept++;
    }
    // Bytes left over after the last opcode fail the list.
    if (at != length) return 0;
    be_put32(out, kept);
    // A list whose opcodes were all dropped returns 4, a count of zero, which differs from the 0
    // of a failure.
    return to;
}

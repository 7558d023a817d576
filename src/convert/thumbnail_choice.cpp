/*
 * Filters LibRaw's listed entries by offset, length and size, then sorts the survivors by group
 * and key and hands back their list indices. The ranking uses listed metadata alone. Only
 * thumb_looks_like_jpeg reads the file, to test a single entry.
 */
#include "convert/thumbnail_choice.h"

#include <algorithm>

#include "convert/source_reads.h"

namespace {

struct Ranked {
    int index;
    int group;     // 0: large enough, 1: smaller, 2: size unknown
    int64_t key;   // ascending within the group
};

}  // namespace

int thumb_candidates_for(const libraw_thumbnail_list_t *list, uint64_t file_size, int side_wanted,
                         int *order) {
    Ranked ranked[LIBRAW_THUMBNAIL_MAXCOUNT];
    int count = 0;
    int listed = list->thumbcount;
    if (listed > LIBRAW_THUMBNAIL_MAXCOUNT) listed = LIBRAW_THUMBNAIL_MAXCOUNT;
    for (int i = 0; i < listed; i++) {
        const libraw_thumbnail_item_t &t = list->thumblist[i];
        if (t.toffset <= 0 || (uint64_t)t.toffset >= file_size) continue;
        // Summed in 64 bits, so a 32-bit length cannot wrap the end back below file_size.
        if ((uint64_t)t.toffset + t.tlength > file_size) continue;
        bool jpeg = t.tformat == LIBRAW_INTERNAL_THUMBNAIL_JPEG;
        // A bitmap listed without its length is as long as its pixels.
        uint64_t bytes = t.tlength || jpeg ? t.tlength : (uint64_t)t.twidth * t.theight * 3;
        if (bytes > THUMB_MAX_BYTES) continue;
        if (jpeg && t.tlength == 0) continue;
        int side = t.twidth > t.theight ? t.twidth : t.theight;
        if (!jpeg && side < THUMB_MIN_SIDE) continue;
        // Group 2 stands unless a side is listed; only JPEGs stay in it, since a bitmap of side 0
        // was dropped above. The negated length sorts the longest first.
        Ranked r = {i, 2, -(int64_t)t.tlength};
        if (side >= side_wanted) {
            r.group = 0;
            // With side_wanted 256, JPEGs of sides 160, 1024, 0 and 320 come out as 320, 1024,
            // 160, 0.
            r.key = side;
        } else if (side > 0) {
            r.group = 1;
            r.key = -side;
        }
        ranked[count++] = r;
    }
    // Stable, so entries with equal group and key keep LibRaw's order.
    std::stable_sort(ranked, ranked + count, [](const Ranked &a, const Ranked &b) {
        return a.group != b.group ? a.group < b.group : a.key < b.key;
    });
    for (int i = 0; i < count; i++) order[i] = ranked[i].index;
    return count;
}

int thumb_candidates(const libraw_thumbnail_list_t *list, uint64_t file_size, int *order) {
    return thumb_candidates_for(list, file_size, THUMB_SIDE, order);
}

bool thumb_looks_like_jpeg(SourceReads *reads, const libraw_thumbnail_item_t &t) {
    if (t.tformat != LIBRAW_INTERNAL_THUMBNAIL_JPEG) return true;
    uint8_t b[4];
    if (t.tlength < sizeof b || source_reads_at(reads, t.toffset, b, sizeof b) != (ssize_t)sizeof b)
        return false;
    // The first two bytes go untested: FF D8 FF E1 passes, FF D8 00 10 does not.
    return b[2] == 0xFF && b[3] >= 0xC0 && b[3] != 0xFF;
}

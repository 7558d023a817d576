#include "dng/tile_layout.h"

#include "core/plan.h"

namespace {

const uint32_t kTarget = 256;

uint32_t up16(uint32_t v) { return (v + 15) / 16 * 16; }

// Tiles of about kTarget along a side of n, each a multiple of 16.
uint32_t balanced(uint32_t n) {
    uint32_t count = (n + kTarget - 1) / kTarget;
    // Sharing n among the tiles before rounding keeps the last one fuller: 600 gives 3 tiles of
    // 200, rounded to 208, where 256 would leave the last with just 88.
    return up16((n + count - 1) / count);
}

// The multiple of 16 from half of kTarget to kTarget, but `skip`, none
// beyond `most` and, for a CFA width, none leaving one column alone in the
// last tile, that leaves the least padding along a side of n (the larger on
// a tie); 0 when there is none. Padding costs bits and encoding time in
// every tile of the edge, a smaller tile only its few header bytes.
uint32_t least_padding(uint32_t n, uint32_t most, uint32_t skip, bool cfa) {
    uint32_t best = 0, best_padding = 0;
    for (uint32_t t = kTarget; t >= kTarget / 2; t -= 16) {
        if (t > most || t == skip || (cfa && n % t == 1)) continue;
        uint32_t padding = (n + t - 1) / t * t - n;
        if (!best || padding < best_padding) {
            best = t;
            best_padding = padding;
        }
    }
    return best;
}

}  // namespace

int tile_sizes(const DngPlan *plan, TileSizes *out) {
    if (plan->width <= 0 || plan->height <= 0) return -1;
    const uint32_t w = (uint32_t)plan->width, h = (uint32_t)plan->height;
    uint32_t tw;
    if (w < 16) {
        tw = plan->mode == 1 ? w : w & ~1u;
        if (tw == 0) return -1;
    } else if (w > kTarget && (tw = least_padding(w, w, plan->mode != 1 ? w / 2 : 0, plan->mode != 1)) != 0) {
    } else {
        tw = balanced(w);
        if (tw > w) tw = w & ~15u;
        if (plan->mode != 1 && 2 * tw == w) tw += 16;
        if (plan->mode != 1 && w % tw == 1 && tw > 16) tw -= 16;
    }
    uint32_t tl;
    if (plan->mode == 1 && h < kTarget) {
        tl = up16(h);
    } else if (plan->mode == 1) {
        // A length that divides the band's 256 rows.
        tl = kTarget;
        for (uint32_t t = kTarget / 2; t >= kTarget / 4; t /= 2)
            if ((h + t - 1) / t * t < (h + tl - 1) / tl * tl) tl = t;
    } else if (h > kTarget) {
        tl = least_padding(h, kTarget, 0, false);
    } else {
        tl = balanced(h);
    }
    uint64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
    if (across * down > 0xFFFFFFFFu) return -1;
    out->width = tw;
    out->length = tl;
    out->across = (uint32_t)across;
    out->down = (uint32_t)down;
    out->count = (uint32_t)(across * down);
    return 0;
}

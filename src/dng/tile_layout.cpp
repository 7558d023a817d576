#include "dng/tile_layout.h"

#include "core/plan.h"

namespace {

const uint32_t kTarget = 256;

uint32_t up16(uint32_t v) { return (v + 15) / 16 * 16; }

// Tiles of about kTarget along a side of n, each a multiple of 16.
uint32_t balanced(uint32_t n) {
    uint32_t count = (n + kTarget - 1) / kTarget;
    return up16((n + count - 1) / count);
}

}  // namespace

int tile_sizes(const DngPlan *plan, TileSizes *out) {
    if (plan->width <= 0 || plan->height <= 0) return -1;
    const uint32_t w = (uint32_t)plan->width, h = (uint32_t)plan->height;
    uint32_t tw;
    if (w < 16) {
        tw = plan->mode == 1 ? w : w & ~1u;
        if (tw == 0) return -1;
    } else {
        tw = balanced(w);
        if (tw > w) tw = w & ~15u;
        if (plan->mode != 1 && 2 * tw == w) tw += 16;
        if (plan->mode != 1 && w % tw == 1 && tw > 16) tw -= 16;
    }
    uint32_t tl = plan->mode == 1 ? (h < kTarget ? up16(h) : kTarget) : balanced(h);
    uint64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
    if (across * down > 0xFFFFFFFFu) return -1;
    out->width = tw;
    out->length = tl;
    out->across = (uint32_t)across;
    out->down = (uint32_t)down;
    out->count = (uint32_t)(across * down);
    return 0;
}

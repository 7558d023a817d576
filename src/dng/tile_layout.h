// The tiles of a raw image stored as lossless JPEG: sides multiples of 16
// of at most 256, every tile of the same size, those at the right and bottom
// edges reaching beyond the image (padding, which costs bits and time).
#ifndef KALVENOR_TILE_LAYOUT_H
#define KALVENOR_TILE_LAYOUT_H

#include <cstdint>

struct DngPlan;

struct TileSizes {
    uint32_t width;    // pixels
    uint32_t length;   // rows
    uint32_t across;
    uint32_t down;
    uint32_t count;    // across * down, in row-major order
};

// Tiles for the plan's image. Each side is the multiple of 16 from 128 to
// 256 that leaves the least padding (the larger on a tie), but in mode 1,
// whose rows are made in bands of 256 (the digest's tile height), the length
// is 256, 128 or 64, whichever pads least. A side of at most 256 is one tile
// rounded up to 16 (two across when that would be wider than the image).
// Where readers need it the rules bend: never wider than the image (LibRaw
// places the samples of a tile wider than a narrower image wrongly), so an
// image narrower than 16 gets tiles its own width (even in mode 0, for the
// two-component frame); in mode 0 never exactly half the image's width,
// which LibRaw reads as another kind of frame, nor leaving one column alone
// in the last tile, fewer pixels than a frame has components, which
// darktable refuses. -1 for an empty image or one whose tiles could not be
// counted in 32 bits.
int tile_sizes(const DngPlan *plan, TileSizes *out);

#endif

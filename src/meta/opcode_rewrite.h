// Moves a DNG opcode list (always big-endian) from the image it was written
// for onto a window of it: every rectangle, point and table shifted by the
// window's corner and clipped to it, Bayer phases turned to the window's
// first sample, gain-map positions and radial centres re-expressed relative
// to the window. Nothing is trusted: every count and length is checked
// against the list's own bytes.
//
// An opcode the rewriter does not understand is left out when it is
// optional and makes the whole list unkeepable otherwise; so does one whose
// meaning cannot follow the window (a warp, whose radius is normalised over
// the whole image). Opcodes whose area lies wholly outside the window are
// left out: they change nothing there.
#ifndef KALVENOR_OPCODE_REWRITE_H
#define KALVENOR_OPCODE_REWRITE_H

#include <cstdint>

// The window: rows top .. top + height, columns left .. left + width of an
// image of image_height by image_width.
struct OpcodeWindow {
    uint32_t image_height, image_width;
    uint32_t top, left, height, width;
};

// Rewrites list (length bytes) into out, which holds at least length bytes
// (the result is never longer). The new length, or 0 when the list cannot
// be kept valid over the window.
uint32_t opcode_list_rewrite(const uint8_t *list, uint32_t length, const OpcodeWindow *window,
                             uint8_t *out);

#endif

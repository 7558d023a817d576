/*
 * Decodes a JPEG in memory to RGB at a reduced scale, all or nothing. The two public functions
 * differ only in how the scale is chosen; both go through decode_reduced, which owns a heap
 * Decoder and passes it to decode. The libjpeg handlers find that Decoder again from the error
 * manager's address: errors jump back into decode, warnings are counted and later refuse the
 * stream. The pixels belong to the Decoder until a complete result is handed to the caller.
 */
#include "picture/jpeg_reduce.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// libjpeg's own working memory for one stream (a progressive one holds all
// its coefficients): beyond it the stream is refused.
const long kWorkingMemory = 96L << 20;

// Everything of one decoding on the heap, so that a longjmp out of libjpeg
// leaves nothing behind that a destructor would have to see.
struct Decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jmp_buf jump;
    int warnings;
    int out_of_memory;
    RgbImage image;
};

// Steps back from the err member to the struct around it, which holds only while cinfo.err points
// at a Decoder's own err.
Decoder *decoder_of(j_common_ptr c) {
    return reinterpret_cast<Decoder *>(reinterpret_cast<char *>(c->err) - offsetof(Decoder, err));
}

void on_error(j_common_ptr c) {
    Decoder *d = decoder_of(c);
    if (c->err->msg_code == JERR_OUT_OF_MEMORY) d->out_of_memory = 1;
    // libjpeg requires that error_exit never returns; the jump lands in decode's setjmp branch,
    // which cleans up.
    longjmp(d->jump, 1);
}

void on_message(j_common_ptr c, int level) {
    // Negative levels are libjpeg's warnings about corrupt data; the others are trace messages and
    // are ignored.
    if (level < 0) decoder_of(c)->warnings++;
}

void no_output(j_common_ptr) {}

int decode(Decoder *d, const uint8_t *data, size_t size, uint32_t min_long_side,
           uint64_t max_pixels, bool eighths) {
    jpeg_decompress_struct &ci = d->cinfo;
    // jpeg_std_error fills in every handler, so the replacements must be set after it.
    ci.err = jpeg_std_error(&d->err);
    d->err.error_exit = on_error;
    d->err.emit_message = on_message;
    d->err.output_message = no_output;
    // Set before the decompressor is created, as creation itself can raise an error. Destroying is
    // still right then, because calloc left cinfo zeroed, and rgb_free accepts an image not yet
    // allocated.
    if (setjmp(d->jump)) {
        jpeg_destroy_decompress(&ci);
        rgb_free(&d->image);
        return d->out_of_memory ? JPEG_DECODE_NO_MEMORY : JPEG_DECODE_BAD;
    }
    jpeg_create_decompress(&ci);
    // Only possible after creation, which builds the memory manager.
    ci.mem->max_memory_to_use = kWorkingMemory;
    jpeg_mem_src(&ci, data, (unsigned long)size);
    // The declared size is checked here, before jpeg_start_decompress allocates for it.
    if (jpeg_read_header(&ci, TRUE) != JPEG_HEADER_OK || d->warnings ||
        (ci.num_components != 1 && ci.num_components != 3) || ci.image_width < 1 ||
        ci.image_height < 1 || (uint64_t)ci.image_width * ci.image_height > max_pixels) {
        jpeg_destroy_decompress(&ci);
        return JPEG_DECODE_BAD;
    }
    uint32_t longer = ci.image_width > ci.image_height ? ci.image_width : ci.image_height;
    unsigned num = 1, denom = 8;
    // For a long side of 4000 and a minimum of 1024, eighths give 500, 1000, then 1500 and stop at
    // 3/8; halving the denominator gives 500, 1000, then 2000 and stops at 1/2. Sizes round up, as
    // libjpeg's do.
    if (eighths) {
        while (num < 8 && ((uint64_t)longer * num + 7) / 8 < min_long_side) num++;
    } else {
        while (denom > 1 && (longer + denom - 1) / denom < min_long_side) denom /= 2;
    }
    ci.scale_num = num;
    ci.scale_denom = denom;
    ci.out_color_space = JCS_RGB;
    // The accurate integer transform: the same pixels with or without SIMD.
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&ci);
    if (ci.output_components != 3 || rgb_alloc(&d->image, ci.output_width, ci.output_height) != 0) {
        bool bad = ci.output_components != 3;
        jpeg_destroy_decompress(&ci);
        return bad ? JPEG_DECODE_BAD : JPEG_DECODE_NO_MEMORY;
    }
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW row = d->image.pixels + (size_t)ci.output_scanline * d->image.width * 3;
        if (jpeg_read_scanlines(&ci, &row, 1) != 1) break;
    }
    bool complete = ci.output_scanline == ci.output_height;
    // Finishing before all rows are read would be an error in libjpeg. It can still raise warnings
    // while reading to the end marker, so they are tested afterwards.
    if (complete) jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    if (!complete || d->warnings) {
        rgb_free(&d->image);
        return JPEG_DECODE_BAD;
    }
    return JPEG_DECODE_OK;
}

}  // namespace

namespace {

int decode_reduced(const uint8_t *data, size_t size, uint32_t min_long_side, uint64_t max_pixels,
                   bool eighths, RgbImage *out) {
    out->width = out->height = 0;
    out->pixels = nullptr;
    if (!data || size < 4 || size > (size_t)0x7FFFFFFF) return JPEG_DECODE_BAD;
    // Zeroed memory matters: the counters start at 0 and the image starts empty.
    Decoder *d = static_cast<Decoder *>(calloc(1, sizeof(Decoder)));
    if (!d) return JPEG_DECODE_NO_MEMORY;
    int result = decode(d, data, size, min_long_side, max_pixels, eighths);
    // The struct copy hands the pixels to the caller; free(d) releases only the Decoder around
    // them.
    if (result == JPEG_DECODE_OK) *out = d->image;
    free(d);
    return result;
}

}  // namespace

int jpeg_decode_reduced(const uint8_t *data, size_t size, uint32_t min_long_side,
                        uint64_t max_pixels, RgbImage *out) {
    return decode_reduced(data, size, min_long_side, max_pixels, false, out);
}

int jpeg_decode_at_least(const uint8_t *data, size_t size, uint32_t min_long_side,
                         uint64_t max_pixels, RgbImage *out) {
    return decode_reduced(data, size, min_long_side, max_pixels, true, out);
}

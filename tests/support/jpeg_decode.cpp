/*
 * Decodes a JPEG held in memory to RGB rows with libjpeg, turning the library's fatal errors into
 * a false return. The outer function owns the decompressor and error state while the inner one
 * does the work, so both outlive a jump out of libjpeg.
 */
#include "jpeg_decode.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct Failure {
    // Must stay the first member: libjpeg passes back a pointer to it, which fail casts to the
    // whole Failure.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void fail(j_common_ptr c) { longjmp(reinterpret_cast<Failure *>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

bool decode(jpeg_decompress_struct *d, const uint8_t *data, size_t size, DecodedJpeg *out,
            Failure *err) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, const_cast<unsigned char *>(data), (unsigned long)size);
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return false;
    d->out_color_space = JCS_RGB;
    jpeg_start_decompress(d);
    out->width = d->output_width;
    out->height = d->output_height;
    out->components = d->num_components;
    out->h_sampling = d->comp_info[0].h_samp_factor;
    out->v_sampling = d->comp_info[0].v_samp_factor;
    out->rgb.assign((size_t)out->width * out->height * 3, 0);
    // jpeg_read_scanlines advances output_scanline, so the counter also selects the destination
    // row.
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = out->rgb.data() + (size_t)d->output_scanline * out->width * 3;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
    return true;
}

}  // namespace

bool jpeg_decode(const uint8_t *data, size_t size, DecodedJpeg *out) {
    jpeg_decompress_struct d;
    Failure err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = fail;
    err.pub.output_message = quiet;
    bool ok = decode(&d, data, size, out, &err);
    jpeg_destroy_decompress(&d);
    return ok;
}

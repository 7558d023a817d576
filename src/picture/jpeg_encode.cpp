/*
 * Compresses RGB rows into a JPEG in memory with libjpeg, pulling each row from a callback just
 * before it is written, so the whole picture need not exist at once. jpeg_encode_rows checks the
 * arguments, then allocates the Encoder and its row buffer and frees them after encode has driven
 * libjpeg. The output collects in a heap buffer that doubles when full and passes to the JpegImage
 * on success, to be released with jpeg_image_free. A failure gives -1 and a zeroed JpegImage.
 */
#include "picture/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// Everything of one encoding on the heap, so that a longjmp out of libjpeg
// leaves nothing behind that a destructor would have to see.
struct Encoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    jmp_buf jump;
    jpeg_destination_mgr dest;
    uint8_t *data;
    size_t capacity;
    uint8_t *row;
};

// libjpeg hands its callbacks only the compressor; its err pointer addresses the member inside
// Encoder, so stepping back by that member's offset yields the Encoder.
Encoder *encoder_of(j_common_ptr c) {
    return reinterpret_cast<Encoder *>(reinterpret_cast<char *>(c->err) - offsetof(Encoder, err));
}

// libjpeg requires error_exit not to return, hence the jump back into encode.
void on_error(j_common_ptr c) { longjmp(encoder_of(c)->jump, 1); }
void no_message(j_common_ptr) {}

Encoder *dest_encoder(j_compress_ptr c) { return encoder_of(reinterpret_cast<j_common_ptr>(c)); }

void init_destination(j_compress_ptr c) {
    Encoder *e = dest_encoder(c);
    e->capacity = 65536;
    e->data = static_cast<uint8_t *>(malloc(e->capacity));
    if (!e->data) longjmp(e->jump, 1);
    e->dest.next_output_byte = e->data;
    e->dest.free_in_buffer = e->capacity;
}

boolean empty_output_buffer(j_compress_ptr c) {
    Encoder *e = dest_encoder(c);
    // libjpeg calls this with the buffer completely full, so all of capacity counts as used: 65536
    // bytes grow to 131072, and writing resumes at offset 65536.
    size_t used = e->capacity;
    uint8_t *grown = static_cast<uint8_t *>(realloc(e->data, used * 2));
    // A failed realloc leaves the old block in e->data, which jpeg_encode_rows frees.
    if (!grown) longjmp(e->jump, 1);
    e->data = grown;
    e->capacity = used * 2;
    e->dest.next_output_byte = e->data + used;
    e->dest.free_in_buffer = e->capacity - used;
    return TRUE;
}

void term_destination(j_compress_ptr) {}

int encode(Encoder *e, uint32_t width, uint32_t height, int quality, JpegRows rows, void *context,
           JpegImage *out) {
    e->cinfo.err = jpeg_std_error(&e->err);
    e->err.error_exit = on_error;
    e->err.output_message = no_message;
    // Set before jpeg_create_compress, since that call can already raise an error.
    if (setjmp(e->jump)) {
        jpeg_destroy_compress(&e->cinfo);
        return -1;
    }
    jpeg_create_compress(&e->cinfo);
    e->dest.init_destination = init_destination;
    e->dest.empty_output_buffer = empty_output_buffer;
    e->dest.term_destination = term_destination;
    e->cinfo.dest = &e->dest;
    e->cinfo.image_width = width;
    e->cinfo.image_height = height;
    e->cinfo.input_components = 3;
    e->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, quality, TRUE);
    e->cinfo.dct_method = JDCT_ISLOW;
    // Chroma is stored at half resolution both ways; this must follow jpeg_set_defaults, which
    // sets the factors itself.
    e->cinfo.comp_info[0].h_samp_factor = 2;
    e->cinfo.comp_info[0].v_samp_factor = 2;
    for (int k = 1; k < 3; k++) e->cinfo.comp_info[k].h_samp_factor = e->cinfo.comp_info[k].v_samp_factor = 1;
    jpeg_start_compress(&e->cinfo, TRUE);
    for (uint32_t y = 0; y < height; y++) {
        if (rows(context, y, e->row) != 0) {
            jpeg_destroy_compress(&e->cinfo);
            return -1;
        }
        JSAMPROW row = e->row;
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    // With a capacity of 131072 and 31072 bytes free, the stream is 100000 bytes.
    out->size = e->capacity - e->dest.free_in_buffer;
    jpeg_destroy_compress(&e->cinfo);
    // The stream is held while the raw image is written: no doubled capacity.
    uint8_t *fitted = static_cast<uint8_t *>(realloc(e->data, out->size));
    if (fitted) e->data = fitted;
    out->data = e->data;
    // Ownership has moved to out; the null keeps jpeg_encode_rows from freeing the stream.
    e->data = nullptr;
    out->width = width;
    out->height = height;
    out->h_sampling = 2;
    out->v_sampling = 2;
    return 0;
}

struct Whole {
    const uint8_t *pixels;
    uint32_t width;
};

int whole_rows(void *context, uint32_t y, uint8_t *rgb) {
    const Whole *w = static_cast<const Whole *>(context);
    memcpy(rgb, w->pixels + (size_t)y * w->width * 3, (size_t)w->width * 3);
    return 0;
}

}  // namespace

int jpeg_encode_rows(uint32_t width, uint32_t height, int quality, JpegRows rows, void *context,
                     JpegImage *out) {
    memset(out, 0, sizeof *out);
    if (width < 1 || height < 1 || width > 65500 || height > 65500 || !rows || quality < 1 ||
        quality > 100)
        return -1;
    // Zeroed memory keeps free(e->data) valid when encoding stops before the output buffer exists.
    Encoder *e = static_cast<Encoder *>(calloc(1, sizeof(Encoder)));
    if (!e) return -1;
    e->row = static_cast<uint8_t *>(malloc((size_t)width * 3));
    int result = e->row ? encode(e, width, height, quality, rows, context, out) : -1;
    if (result != 0) memset(out, 0, sizeof *out);
    free(e->data);
    free(e->row);
    free(e);
    return result;
}

int jpeg_encode_rgb(const uint8_t *pixels, uint32_t width, uint32_t height, int quality,
                    JpegImage *out) {
    if (!pixels) {
        memset(out, 0, sizeof *out);
        return -1;
    }
    Whole w{pixels, width};
    return jpeg_encode_rows(width, height, quality, whole_rows, &w, out);
}

void jpeg_image_free(JpegImage *image) {
    if (!image) return;
    free(image->data);
    // Clearing the pointer makes a repeated call harmless.
    memset(image, 0, sizeof *image);
}

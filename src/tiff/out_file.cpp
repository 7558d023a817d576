/*
 * Appends bytes to a stream while keeping position, status and the optional digest in step, and
 * rewrites earlier bytes on request. The first failure is stored in the status, and from then on
 * appends, padding and patches return -1 without touching the stream. Position advances only after
 * both the write and the digest succeed.
 */
#include "tiff/out_file.h"

#include <sys/types.h>

#include "core/file_digest.h"

void out_init(OutFile *out, FILE *stream) {
    out->stream = stream;
    out->position = 0;
    out->status = OUT_OK;
    out->digest = nullptr;
}

int out_fail(OutFile *out, int status) {
    if (out->status == OUT_OK) out->status = status;
    return -1;
}

int out_put(OutFile *out, const void *bytes, size_t n) {
    if (out->status != OUT_OK) return -1;
    if (n == 0) return 0;
    // Testing n first keeps the subtraction from wrapping. One byte below the limit, n = 1 still
    // fits and n = 2 is refused.
    if (n > OUT_FILE_LIMIT || out->position > OUT_FILE_LIMIT - n) return out_fail(out, OUT_TOO_LARGE);
    if (fwrite(bytes, 1, n, out->stream) != n) return out_fail(out, OUT_IO_ERROR);
    if (out->digest && file_digest_put(out->digest, bytes, n) != 0)
        return out_fail(out, OUT_NO_MEMORY);
    out->position += n;
    return 0;
}

int out_pad_even(OutFile *out) {
    static const uint8_t zero = 0;
    return out->position & 1 ? out_put(out, &zero, 1) : (out->status == OUT_OK ? 0 : -1);
}

int out_patch(OutFile *out, uint64_t offset, const void *bytes, size_t n) {
    if (out->status != OUT_OK) return -1;
    if (offset > out->position || n > out->position - offset) return out_fail(out, OUT_IO_ERROR);
    if (n == 0) return 0;
    if (out->digest && file_digest_patch(out->digest, offset, bytes, n) != 0)
        return out_fail(out, OUT_IO_ERROR);
    // The second seek returns to the end, because out_put writes wherever the stream stands.
    if (fseeko(out->stream, (off_t)offset, SEEK_SET) != 0 ||
        fwrite(bytes, 1, n, out->stream) != n ||
        fseeko(out->stream, (off_t)out->position, SEEK_SET) != 0)
        return out_fail(out, OUT_IO_ERROR);
    return 0;
}

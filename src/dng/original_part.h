// The embedded original's part of a DNG: the source file in
// OriginalRawFileData, with OriginalRawFileDigest, both in the first
// directory; the value goes at the end of the file, after the image data.
//
// The value is prepared whole before the directories are composed, so that
// its length and digest are composed from the start; only its offset, known
// once the image data before it is written, is patched. It is read through
// the descriptor the decoder read (a file renamed over the source meanwhile
// does not matter), and the file must still have the size and change times
// it had before the decoder read its first byte: a source written to during
// the conversion fails it rather than give a DNG whose original is not the
// file its image came from.
//
// Memory: the compressed original, from its preparation to the end of the
// writing, plus the container's block buffers while it is prepared.
#ifndef KALVENOR_ORIGINAL_PART_H
#define KALVENOR_ORIGINAL_PART_H

#include <cstdint>

#include "original/original_container.h"
#include "tiff/file_layout.h"
#include "tiff/out_file.h"
#include "tiff/tiff_dir.h"

struct SourceFile;
struct ThreadPool;

struct OriginalPart {
    OrigContainer value;        // empty: no original
    TiffDir *first_directory;   // holds the two entries, for the patch
    uint64_t offset;            // where the value went, once written
};

// An empty part: composing, adding and freeing it do nothing.
void original_part_init(OriginalPart *p);

// Releases the value; the part is empty again. Safe to repeat.
void original_part_free(OriginalPart *p);

// Reads and compresses the source into the empty part p, on the pool's
// threads (null: the caller's alone). 0, or the library's result code with
// its sentence (message-buffer rule): 3 the source cannot be read or has
// changed since it was taken, 4 it is too large for a DNG, 5 not enough
// memory; p is empty again then.
int original_part_prepare(OriginalPart *p, const SourceFile *source, ThreadPool *pool,
                          char *message, int size);

// Adds or replaces OriginalRawFileData (UNDEFINED, the value's length, its
// offset 0 until patched) and OriginalRawFileDigest (16 BYTEs) in the first
// directory; nothing for an empty part. 0, or -1 for lack of memory.
int original_part_compose(OriginalPart *p, TiffDir *first_directory);

// Appends the part to the layout, after the image data; nothing for an
// empty part. 0, or -1 when the layout refuses it.
int original_part_add(OriginalPart *p, FileLayout *layout);

// The part's FileStream functions (context: the OriginalPart): the value at
// out's position, then its offset patched into OriginalRawFileData's entry.
int original_part_write(void *context, OutFile *out);
int original_part_patch(void *context, OutFile *out);

// The library's result code for a status of orig_prepare, orig_emit or
// orig_write, with its sentence written under the message-buffer rule (output
// names the DNG in the write-failure sentence): 0 for ORIG_OK, 3 the source
// cannot be read or changed, 4 too large to store or a failed write, 5 not
// enough memory.
int original_part_result(int status, const char *output, char *message, int size);

#endif

// A DNG file as a sequence of parts in file order after the 8-byte header:
// first the directories, then blocks of bytes held in memory (the previews),
// then the parts that are streamed as they are produced (the image data),
// each part starting at an even offset.
//
// Parts whose size is known are placed before anything is written, so that
// the values that point at them (directory offsets, the preview's offset,
// uncompressed strip offsets) are composed into the directories from the
// start. A streamed part may have a size that is known only once it is
// written (lossless-JPEG tiles, an embedded original file): it and every part
// after it learn their offsets while writing, and the values that depend on
// them are left as placeholders of their final type and count and patched in
// place by the part's patch function once every part is written
// (tiff_dir_value_offset or tiff_dir_entry_offset tell where, out_patch writes).
//
// To add a directory (GPS, Interoperability, a second SubIFD): compose it,
// add it with file_layout_add_directory after the existing ones, and let its
// parent's pointer entry take its directory->offset in the second
// composition. To add a block known before writing (a JPEG preview): add it
// with file_layout_add_bytes after the existing ones, and take its offset
// from the placed part. To add a streamed part of unknown size (the original
// file, block by block): add it with file_layout_add_stream after the image
// data, give its entry as tiff_dir_add_external with offset and count 0, and
// patch both in its patch function.
#ifndef KALVENOR_FILE_LAYOUT_H
#define KALVENOR_FILE_LAYOUT_H

#include <cstdint>

#include "tiff/out_file.h"
#include "tiff/tiff_dir.h"

#define FILE_SIZE_UNKNOWN UINT64_MAX
#define FILE_LAYOUT_MAX_PARTS 16

enum FilePartKind { FILE_PART_DIRECTORY = 1, FILE_PART_BYTES, FILE_PART_STREAM };

// A part written by its own functions.
struct FileStream {
    uint64_t size;  // bytes, or FILE_SIZE_UNKNOWN
    // Writes the part at out's position (its offset): 0, or -1 with out's status set.
    int (*write)(void *context, OutFile *out);
    // Once every part is written: patches the values learned while writing.
    // 0, or -1 with out's status set. May be null.
    int (*patch)(void *context, OutFile *out);
    void *context;
};

struct FilePart {
    int kind;
    TiffDir *directory;    // FILE_PART_DIRECTORY
    const uint8_t *bytes;  // FILE_PART_BYTES
    FileStream stream;     // FILE_PART_STREAM
    uint64_t size;         // bytes of the part (a directory's from tiff_dir_size when placed)
    uint32_t offset;       // where it starts, once placed or written
    int placed;            // offset known before writing
};

struct FileLayout {
    FilePart parts[FILE_LAYOUT_MAX_PARTS];
    int count;
};

void file_layout_init(FileLayout *layout);

// Appends a part; -1 when the layout is full, the argument is null, or the
// order would break (directories, then bytes, then streams). The directory,
// the bytes and the stream's context stay the caller's and must outlive the
// writing.
int file_layout_add_directory(FileLayout *layout, TiffDir *directory);
int file_layout_add_bytes(FileLayout *layout, const uint8_t *bytes, uint64_t size);
int file_layout_add_stream(FileLayout *layout, const FileStream *stream);

// Places the parts of known size that come before any part of unknown size,
// back to back from offset 8, each padded to an even length; a directory's
// offset also goes into directory->offset. -1 when a directory has no valid
// size or the placed parts would end beyond OUT_FILE_LIMIT.
int file_layout_place(FileLayout *layout);

// Where the bytes that patches may change end, once placed: the end of the
// last directory (patches only change directory values).
uint64_t file_layout_patchable_end(const FileLayout *layout);

// The first part's index of the given kind, or -1.
int file_layout_find(const FileLayout *layout, int kind);

// Writes the header (pointing at the first part, a directory), every part
// in order, each at its placed offset with a pad byte before it when the
// part before it was odd, then calls every stream's patch. 0, or -1 with out's status set (also when
// a part does not start where it was placed).
int file_layout_write(FileLayout *layout, OutFile *out);

#endif

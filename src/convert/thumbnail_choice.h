// Which of the thumbnails and previews LibRaw lists for a raw file are worth
// unpacking for a thumbnail, and in which order: the smallest that is at
// least THUMB_SIDE on its long side first (it makes the thumbnail with the
// least decoding), then the smaller ones from the largest down, then those
// of unknown size from the longest down.
#ifndef KALVENOR_THUMBNAIL_CHOICE_H
#define KALVENOR_THUMBNAIL_CHOICE_H

#include <cstdint>

#include "core/libraw_compat.h"

struct SourceReads;

// The thumbnail's long side at most; an embedded image shorter than
// THUMB_MIN_SIDE on its long side is a placeholder, not a thumbnail.
enum { THUMB_SIDE = 256, THUMB_MIN_SIDE = 128 };

// Embedded images larger than this are not read.
const uint32_t THUMB_MAX_BYTES = 64u << 20;

// Fills order (room for LIBRAW_THUMBNAIL_MAXCOUNT) with the indices of the
// entries of list worth trying, best first, and returns how many. Left out:
// entries with nothing at an offset, those reaching past file_size or
// longer than THUMB_MAX_BYTES (a bitmap listed without a length: by its
// pixels), and bitmaps listed shorter than
// THUMB_MIN_SIDE (a JPEG's listed size is only a hint: its own header
// decides). Reads only the first thumbcount entries, at most the list's.
int thumb_candidates(const libraw_thumbnail_list_t *list, uint64_t file_size, int *order);

// The same order for images wanted at least side_wanted on their long side.
int thumb_candidates_for(const libraw_thumbnail_list_t *list, uint64_t file_size, int side_wanted,
                         int *order);

// A stream listed as JPEG has the second marker of one right after its
// first (which LibRaw mends itself): an image strip listed as JPEG (a CR2's
// RGB one) is passed over before libjpeg inside LibRaw complains about it
// on standard error. Other formats: true.
bool thumb_looks_like_jpeg(SourceReads *reads, const libraw_thumbnail_item_t &t);

#endif

// The DNG writer's entry point: the directories (the first, EXIF, raw, and
// the source's GPS and Interoperability and the JPEG preview's when there
// are such), the small preview, the JPEG preview, the raw image as
// uncompressed strips or lossless-JPEG tiles (as the inputs ask), written in
// file order on the inputs' threads, with the tile offsets and the raw-image
// digest patched in place at the end.
#ifndef KALVENOR_WRITE_DNG_H
#define KALVENOR_WRITE_DNG_H

#include "core/libraw_compat.h"

struct DngPlan;
struct WriteInputs;

// Creates output exclusively and writes the DNG front to back. Returns 0 with
// the file flushed to the disk and, when in->report is not null, the raw
// image's digest and the file's size recorded there (the rest of the report
// is left as it was); 4 when the output cannot be written; 5 for lack of
// memory. On failure the message is written and no file of ours is
// left at output (an existing file there is never touched).
int write_dng(LibRaw *processor, const DngPlan *plan, const WriteInputs *in, const char *output,
              char *message, int size);

// The same into fd, an empty file open for writing that stays the caller's:
// neither closed nor removed here, whatever happens. name only names it in
// messages (may be null).
int write_dng_fd(LibRaw *processor, const DngPlan *plan, const WriteInputs *in, int fd,
                 const char *name, char *message, int size);

#endif

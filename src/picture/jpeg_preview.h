// The JPEG preview a DNG carries when asked for: medium (1024 pixels on the
// long side) or full (the image's size): the small preview's colour pipeline
// resampled to that size, encoded at quality 90.
#ifndef KALVENOR_JPEG_PREVIEW_H
#define KALVENOR_JPEG_PREVIEW_H

#include "core/libraw_compat.h"
#include "core/progress.h"
#include "picture/jpeg_encode.h"
#include "picture/rgb_image.h"

struct DngPlan;

#define JPEG_PREVIEW_QUALITY 90
#define JPEG_PREVIEW_MEDIUM_SIDE 1024u

// Renders and encodes the preview that preview_size (PREVIEW_ of core/settings.h)
// asks for. 0 with out filled, or empty for the small preview alone; the
// rows report from small_preview_end up to preview_end, then (preview_end,
// 1000) when done. 5 when it cannot be made, "Not enough memory to create
// the preview" written under the message-buffer rule and out empty.
int jpeg_preview_render(const LibRaw *processor, const DngPlan *plan, int preview_size,
                        JpegImage *out, char *message, int size, Progress *progress = nullptr);

// The same preview encoded from a picture made elsewhere (the camera's own,
// at its final size), with the same reports and the same failure.
int jpeg_preview_encode(const RgbImage *picture, JpegImage *out, char *message, int size,
                        Progress *progress = nullptr);

#endif

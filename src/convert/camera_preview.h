// The camera's own picture as the DNG's previews: of the images LibRaw lists
// in the source, the smallest JPEG at least as large as a preview asks,
// decoded with libjpeg's DCT scaling, turned back to the raw image's
// orientation where the camera stored it upright, and reduced by area
// averaging to the preview's size. The previews then show the picture as
// the camera showed it (its white balance, tone and colour), which a
// rendering of the raw samples can only approach.
#ifndef KALVENOR_CAMERA_PREVIEW_H
#define KALVENOR_CAMERA_PREVIEW_H

#include "core/libraw_compat.h"
#include "picture/rgb_image.h"

struct DngPlan;
class ProgressStream;

struct CameraPreviews {
    RgbImage small;  // SMALL_PREVIEW_SIDE on its long side, or empty: render it
    RgbImage large;  // the JPEG preview that preview_size asks for, or empty
};

// The small preview's long side when it comes from the camera's picture.
enum { CAMERA_SMALL_SIDE = 256 };

// Fills out for an opened source (the file LibRaw reads), its plan and
// KALVENOR_PREVIEW_...: each preview whose picture the camera embedded
// large enough, framed like the raw image (proportions within 2 %), and
// undamaged. 0, or 5 without memory (out then empty). A preview without
// such a picture stays empty: it is rendered.
int camera_previews(LibRaw *processor, ProgressStream *stream, const DngPlan *plan,
                    int preview_size, CameraPreviews *out);

void camera_previews_free(CameraPreviews *previews);

#endif

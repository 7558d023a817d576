// The directory of a JPEG preview, a SubIFD of the first directory.
#ifndef KALVENOR_COMPOSE_PREVIEW_H
#define KALVENOR_COMPOSE_PREVIEW_H

#include <cstdint>

#include "picture/jpeg_encode.h"
#include "tiff/tiff_dir.h"

// NewSubFileType 1, the JPEG's width and height, 8 bits per sample,
// Compression 7 (JPEG), PhotometricInterpretation 6 (YCbCr), the stream as
// one strip at offset, YCbCrSubSampling as encoded, PreviewColorSpace 2
// (sRGB). Types and counts do not depend on the offset. 0, or -1 when an
// addition failed for lack of memory.
int compose_jpeg_preview(const JpegImage *jpeg, uint32_t offset, TiffDir *dir);

#endif

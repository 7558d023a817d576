// The white balance LibRaw applies where the camera recorded "automatic"
// (cam_mul[0] of -1): its own grey-world estimate, computed from the
// unpacked samples the way its colour scaling computes it, so that the DNG's
// AsShotNeutral is what a LibRaw-based developer shows for the original.
#ifndef KALVENOR_AUTO_WHITE_BALANCE_H
#define KALVENOR_AUTO_WHITE_BALANCE_H

#include "core/libraw_compat.h"

// Whether LibRaw's sign for "use the automatic white balance" is set.
bool auto_white_balance_asked(const LibRaw *processor);

// The multipliers of LibRaw's estimate for an unpacked Bayer image, per
// LibRaw colour (0 red, 1 green, 2 blue, 3 second green), unnormalised: for
// each colour the count of its samples over their sum, black-subtracted,
// over the 8 x 8 blocks of the visible image without a sample within 25 of
// the white level; a colour without any keeps LibRaw's daylight multiplier.
// false (mul untouched) for a layout whose estimate LibRaw makes
// differently: no Bayer pattern of two columns, zeros marked as bad samples,
// the PowerShot 600's corrected rows.
bool auto_white_balance(LibRaw *processor, float mul[4]);

#endif

// The white balance of a camera that balances its channels before they are
// digitised: LibRaw gives a unity cam_mul for it and keeps the gains the
// camera recorded (Nikon's WB_RBLevels maker-note tag) in other.analogbalance.
// Every raw developer renders such a file with those gains over the levels at
// which the camera's channels are already balanced; the DNG's AsShotNeutral
// says the same, so that a reader of the DNG balances it as one of the
// original does.
#ifndef KALVENOR_ANALOG_WHITE_BALANCE_H
#define KALVENOR_ANALOG_WHITE_BALANCE_H

#include "core/libraw_compat.h"

// The multipliers (red, green, blue, second green) that the recorded gains
// stand for, for a camera of the table whose file records them and whose
// cam_mul LibRaw left at unity; false (mul untouched) for any other file.
bool analog_white_balance(const LibRaw *processor, float mul[4]);

#endif

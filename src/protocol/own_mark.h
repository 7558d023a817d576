// The mark of kalvenor's own DNGs: their Software tag begins with this text
// (the version follows). A walk passes such files over, so that a second run
// over a folder never converts the first run's output.
#ifndef KALVENOR_PROTOCOL_OWN_MARK_H
#define KALVENOR_PROTOCOL_OWN_MARK_H

#define KALVENOR_SOFTWARE_MARK "kalvenor "

#endif
